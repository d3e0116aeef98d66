/*
 * Keeps program strings as variable-length records in a chain of blocks and lays them out as
 * fixed-width run-time slots. rcTextAdd shares or appends a record and hands out the address of
 * its copy; rcTextHandle and rcTextPtr turn that address into a slot position and back by walking
 * the chain. txtSegTranslate makes the same walk to fill the destination, justifying each slot and
 * optionally converting it. All of them share the text list from rcTextList, and two measures run
 * side by side: record bytes and slot units (width + 1).
 */
#include "devevoza/runtime/text_segment.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/char_steps.h"

void (*txtDigestFeed)(const char* slot, size_t n) = nullptr;

namespace {

// Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays 8.
constexpr uint32_t textRound4(size_t n) { return static_cast<uint32_t>((n + 3) & ~size_t{3}); }

size_t entryBytes(const TextEntry* entry) { return sizeof(TextEntry) + textRound4(entry->storedLength); }
uint32_t entryUnits(const TextEntry* entry) { return uint32_t{entry->attr.width} + 1; }

// Calls visit(entry, position) for every entry in position order until it
// answers true; that entry, or none.
template <typename Visit>
TextEntry* walkEntries(uint32_t fromPosition, Visit visit) {
  for (SegBlock* block = rcTextList()->desc.first; block; block = block->next) {
    // lastHandle lets a search from a given position pass over whole blocks that end before it.
    if (block->bytesUsed == 0 || block->lastHandle < fromPosition) continue;
    uint32_t position = block->unitBase;
    // The address advances by record bytes while the position advances by slot units, so neither
    // can be derived from the other.
    for (uint8_t* at = block->data(); at < block->data() + block->bytesUsed;) {
      auto* entry = reinterpret_cast<TextEntry*>(at);
      if (visit(entry, position)) return entry;
      position += entryUnits(entry);
      at += entryBytes(entry);
    }
  }
  return nullptr;
}

// Lists and their elements stay separate records because txtSegTranslate pairs them by order;
// merging two equal elements would shift the ones after them.
bool sharable(uint16_t flags) { return !(flags & (kTextList | kTextListElement)); }

// Width and justification must match as well as the text, since they decide the bytes of the slot.
// Display length and the width-fixed flag are not compared, so a shared string keeps those of its
// first entry.
bool sameText(const TextEntry* entry, const TextAttr& attr, const char* text) {
  const uint16_t kept = kTextJustifyMask | kTextTranslatable;
  return sharable(entry->attr.flags) && entry->attr.width == attr.width &&
         (entry->attr.flags & kept) == (attr.flags & kept) &&
         std::strcmp(const_cast<TextEntry*>(entry)->text(), text) == 0;
}

bool isDefaultLanguage(const char* language) {
  return !language || std::strcmp(language, "?") == 0;
}

// The translation of a string for a language; this system has none.
const char* textTranslation(const char* /*text*/, const char* /*language*/) { return nullptr; }

// The elements of a string list: separated by "!", "!!" standing for one.
struct ListElements {
  std::string list;
  size_t cursor = 0;
  bool active = false;

  // "a!!b!c" gives "a!b", then "c", then false. A trailing "!" gives one last empty element, and
  // an empty list gives a single empty one, because the list ends only once the cursor is beyond
  // its size.
  bool next(std::string& element) {
    if (!active || cursor > list.size()) return false;
    element.clear();
    while (cursor < list.size()) {
      const char c = list[cursor++];
      if (c != '!') {
        element += c;
      } else if (cursor < list.size() && list[cursor] == '!') {
        element += '!';
        ++cursor;
      } else {
        return true;
      }
    }
    ++cursor;  // past the end: the list is used up
    return true;
  }
};

void copyPadded(char* slot, const char* text, size_t length, size_t width, size_t lead) {
  std::memset(slot, ' ', width);
  // Lead is limited first so that width - lead below cannot wrap around.
  if (lead > width) lead = width;
  if (length > width - lead) length = width - lead;
  std::memcpy(slot + lead, text, length);
  slot[width] = '\0';
}

// The bytes of the whole characters of text that fit in width.
size_t wholeCharacters(const char* text, size_t length, size_t width) {
  size_t fits = 0;
  while (fits < length) {
    const size_t step = dvzchar::charBytes(text + fits);
    // Stops before a multi-byte character that would cross the width, so none is cut in half.
    if (fits + step > width) break;
    fits += step;
  }
  return fits;
}

void justifyLeft(char* slot, const char* text, size_t length, size_t width) {
  copyPadded(slot, text, wholeCharacters(text, length, width), width, 0);
}
void justifyRight(char* slot, const char* text, size_t length, size_t width) {
  copyPadded(slot, text, length, width, length >= width ? 0 : width - length);
}
void justifyCenter(char* slot, const char* text, size_t length, size_t width) {
  // An odd blank goes to the right: 3 characters in a width of 6 get 1 blank before and 2 after.
  copyPadded(slot, text, length, width, length >= width ? 0 : (width - length) / 2);
}
void justifyTrim(char* slot, const char* text, size_t length, size_t width) {
  while (length > 0 && *text == ' ') ++text, --length;
  // Cutting comes before the trailing trim, so "ab cd" in a width of 3 is cut to "ab " and ends as
  // "ab". The rest of the slot is zeros, not blanks.
  if (length > width) length = width;
  while (length > 0 && text[length - 1] == ' ') --length;
  std::memset(slot, 0, width + 1);
  std::memcpy(slot, text, length);
}
// Gives up only as many blanks as the text is too long, trailing ones first: "  abc " in a width
// of 4 loses one at the end and one at the front, leaving " abc".
void justifyTrimToFit(char* slot, const char* text, size_t length, size_t width) {
  if (length > width) {
    size_t excess = length - width;
    while (excess > 0 && text[length - 1] == ' ') --length, --excess;
    while (excess > 0 && *text == ' ') ++text, --length, --excess;
  }
  justifyLeft(slot, text, length, width);
}

using Justifier = void (*)(char* slot, const char* text, size_t length, size_t width);
// Indexed by TextJustify, so the order must follow the enum; kJustifyNone shares the left routine.
constexpr Justifier kJustifiers[] = {justifyLeft,  justifyLeft, justifyRight,
                                     justifyCenter, justifyTrim, justifyTrimToFit};

}  // namespace

void rcTextMeasure(const char* text, TextAttr* attributes, uint16_t length) {
  (void)text;
  attributes->width = length;
  attributes->length = length;
}

int rcTextTranslatable(const char* /*text*/, const TextAttr* attributes) {
  // A fixed width overrides the translatable flag.
  return (attributes->flags & kTextTranslatable) && !(attributes->flags & kTextWidthFixed) ? 1 : 0;
}

char* rcTextAdd(const TextAttr* attributes, const char* text) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  const auto measured = static_cast<uint16_t>(length > 0xFFFE ? 0xFFFE : length);
  TextAttr attr{};
  // Attributes with neither flags nor width count as none. Flags without a width are kept and the
  // width is measured from the text.
  if (attributes && (attributes->flags || attributes->width)) {
    attr.flags = attributes->flags;
    if (attributes->width)
      attr.width = attributes->width, attr.length = attributes->length;
    else
      rcTextMeasure(text, &attr, measured);
  } else {
    attr.flags = kTextTranslatable | textJustifyFlags(kJustifyLeft);
    rcTextMeasure(text, &attr, measured);
  }
  SegList& list = *rcTextList();
  if (sharable(attr.flags)) {
    TextEntry* same = walkEntries(0, [&](TextEntry* entry, uint32_t position) {
      // Position 0 is never shared, because rcTextPtr takes handle 0 as no string.
      return position != 0 && sameText(entry, attr, text);
    });
    if (same) return same->text();
  }
  // The limit applies to the run-time slots, not to the record bytes.
  if (list.desc.units + attr.width + 1 > kSegLimit) rcSegOverflow("Text Segment", kSegLimit);
  // A measured "Save" takes 8 + 8 = 16 record bytes but only 5 slot units.
  const uint32_t bytes = sizeof(TextEntry) + textRound4(length + 1);
  const uint32_t units = uint32_t{attr.width} + 1;
  auto* entry = static_cast<TextEntry*>(segBlockAlloc(bytes, units, list.desc, list.last));
  entry->attr = attr;
  entry->storedLength = static_cast<uint16_t>(length + 1);
  std::memcpy(entry->text(), text, length + 1);
  list.desc.bytes += static_cast<int32_t>(bytes);
  list.desc.units += units;
  return entry->text();
}

TextEntry* txtEntryOf(const char* text) {
  return walkEntries(0, [&](TextEntry* entry, uint32_t) { return entry->text() == text; });
}

uint16_t rcTextHandle(const char* text) {
  uint32_t found = 0;
  TextEntry* entry = walkEntries(0, [&](TextEntry* at, uint32_t position) {
    found = position;
    // Compares addresses, not contents: only the pointer rcTextAdd returned matches, not an equal
    // string elsewhere.
    return at->text() == text;
  });
  if (!entry) {
    msgn(kMsgAddressOutside, {static_cast<const void*>(text)});
    return 0;
  }
  return static_cast<uint16_t>(found);
}

const char* rcTextPtr(uint32_t handle) {
  if (handle == 0) return nullptr;
  if (!rcCompiling) return rcContext.textBase ? reinterpret_cast<const char*>(rcContext.textBase + handle) : nullptr;
  uint32_t position = 0;
  TextEntry* entry = walkEntries(handle, [&](TextEntry*, uint32_t at) {
    position = at;
    // Stops at the first entry at or after the handle; the check below then refuses a handle
    // inside a slot. With slots at 4 and 9, handle 6 stops at 9 and gives the message and null.
    return at >= handle;
  });
  if (!entry || position != handle) {
    msgn(kMsgHandleOutside, {static_cast<int64_t>(handle)});
    return nullptr;
  }
  return entry->text();
}

uint32_t txtSegSize() { return rcTextList()->desc.units; }

void txtSlotJustify(char* destination, const char* text, const TextAttr& attributes) {
  const TextJustify justify = textJustifyOf(attributes.flags);
  // The three-bit field can also hold 6 and 7, which lie outside the table and fall back to left.
  const Justifier justifier = justify <= kJustifyTrimToFit ? kJustifiers[justify] : justifyLeft;
  justifier(destination, text, std::strlen(text), attributes.width);
}

// The destination needs txtSegSize() bytes. Returns 0, 1 when a list has too few elements for a
// language, or 2 when conversion fails; both failures end the walk with the remaining slots
// unwritten.
int txtSegTranslate(char* destination, const char* language, const TextConvert* convert) {
  const bool defaultLanguage = isDefaultLanguage(language);
  ListElements list;
  std::vector<char> slot;
  std::string element;
  int result = 0;
  walkEntries(0, [&](TextEntry* entry, uint32_t) {
    const size_t width = entry->attr.width;
    slot.assign(width + 1, '\0');
    bool translated = false;
    if (entry->attr.flags & kTextListElement) {
      // The list state outlives each visit, so elements draw on the latest list entry before them.
      // In the default language a missing element becomes an empty text instead of an error.
      if (!list.next(element)) {
        element.clear();
        if (!defaultLanguage) {
          msgn(kMsgListShort, {list.list});
          result = 1;
          return true;
        }
      }
      // Only a message: the element is still stored, cut to the width by its justification.
      if (!defaultLanguage && element.size() > width)
        msgn(kMsgElementTooWide, {entry->text(), element, language, static_cast<int64_t>(width)});
      txtSlotJustify(slot.data(), element.c_str(), entry->attr);
    } else {
      const char* text = entry->text();
      if (!defaultLanguage)
        if (const char* translation = textTranslation(text, language)) text = translation, translated = true;
      // A list is copied unjustified, since padding blanks would become part of its last element.
      // The zero-filled slot ends the copy.
      if (entry->attr.flags & kTextList)
        std::memcpy(slot.data(), text, std::min(std::strlen(text), width));
      else
        txtSlotJustify(slot.data(), text, entry->attr);
      if (entry->attr.flags & kTextList) {
        list.list.assign(slot.data());
        list.cursor = 0;
        list.active = true;
      }
    }
    if (convert && convert->convert) {
      // The count includes the closing zero, and only a result of 4 is taken as failure.
      if (convert->convert(convert->context, slot.data(), destination, width + 1) == 4) {
        msgn(kMsgConvertFailed);
        msgn(kMsgConvertFailedText);
        result = 2;
        return true;
      }
    } else {
      std::memcpy(destination, slot.data(), width + 1);
    }
    // The digest sees the bytes after conversion. Outside the default language, slots without a
    // translation, list elements among them, are left out.
    if (txtDigestFeed && (defaultLanguage || translated)) txtDigestFeed(destination, width + 1);
    destination += width + 1;
    return false;
  });
  return result;
}
