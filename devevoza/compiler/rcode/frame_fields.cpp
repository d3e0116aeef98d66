/*
 * Builds the linked lists of fields that a frame consists of and later resolves field references
 * against them. cmpAddFrameField reduces a reference to a FrameFieldBlock, the key that lookups
 * compare, and either reuses the matching entry or numbers and appends a new one.
 * cqFindFieldBuffer searches those lists afterwards, so it sees just what has been added by then,
 * and it may itself add a hidden copy through cmpFindFrameField. The label and format functions
 * fill in a field that already exists. Fields and their texts are taken from the session's compile
 * allocator and are not freed here.
 */
#include "devevoza/compiler/rcode/frame_fields.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kPositionMaxPixels = 3900;
// Exclusive bound: 650 characters are 65000 hundredths, which still fits the 16-bit column.
constexpr int kPositionMaxHundredths = 65001;
constexpr int kHundredths = 100;
constexpr uint16_t kSpaceDefault = 100;

// Returns the address of the head pointer rather than the head, so that append can also fill an
// empty list.
FrameField** listHead(FrameEntry* frame, FrameFieldList list) {
  switch (list) {
    case FrameFieldList::Header: return &frame->headerFields;
    case FrameFieldList::Background: return &frame->backgroundFields;
    case FrameFieldList::Hidden: return &frame->hiddenFields;
    default: return &frame->fields;
  }
}

// Walks to the last null link, which for an empty list is the head itself. Adding at the end keeps
// the items in statement order, and searches return the earliest match.
void append(FrameField** head, FrameField* field) {
  while (*head != nullptr) head = &(*head)->next;
  *head = field;
}

// Sets just the owner and the kind. Everything else, above all the next link that append relies
// on, has to come zeroed from the allocator.
FrameField* newField(FrameEntry* frame, int16_t kind) {
  auto* field = static_cast<FrameField*>(sessAllocCompile(sizeof(FrameField)));
  field->frame = frame;
  field->widgetKind = kind;
  return field;
}

// Body fields count on their own; the other lists share the header counter, so a header and a
// background field of one frame get different numbers.
void number(FrameField* field, FrameFieldList list) {
  FrameEntry* frame = field->frame;
  field->fieldNumber = list == FrameFieldList::Body ? frame->fieldCount++ : frame->headerFieldCount++;
}

// Builds the comparison key of a reference. A literal element such as a[3] gives subscript 3,
// while a[i] leaves subscript 0 and sets variableSubscript. No subscript at all leaves both clear.
FrameFieldBlock blockOf(const FieldRefRecord* info) {
  FrameFieldBlock block{};
  block.position = info->position;
  block.fieldNumber = info->fieldNumber;
  block.dataType = info->dataType;
  block.table = info->table;
  block.bufferNumber = info->bufferNumber;
  if (const SubscriptRecord* subscript = info->subscript; subscript != nullptr && subscript->expression != nullptr) {
    const ParseNode* element = subscript->expression;
    if (!isInteriorNode(element) && element->code == kTokInteger)
      block.subscript = static_cast<int16_t>(std::atoi(cmpNodeTokenText(element)));
    else
      block.variableSubscript = true;
  }
  return block;
}

// The data type is not part of the identity. With sameElement false, a[2] and a[5] count as the
// same field, which is how another element of an array is found.
bool sameField(const FrameFieldBlock& a, const FrameFieldBlock& b, bool sameElement) {
  return a.position == b.position && a.fieldNumber == b.fieldNumber && a.table == b.table &&
         a.bufferNumber == b.bufferNumber &&
         (!sameElement || (a.subscript == b.subscript && a.variableSubscript == b.variableSubscript));
}

// Skip and space items have negative kinds, and FORM texts carry no field block. They are passed
// over because their empty block is no real key.
FrameField* findIn(FrameField* list, const FrameFieldBlock& block, bool sameElement) {
  for (FrameField* field = list; field != nullptr; field = field->next)
    if (field->widgetKind >= 0 && field->widgetKind != kWidgetFormText && sameField(field->field, block, sameElement))
      return field;
  return nullptr;
}

uint16_t countOf(const ParseNode* item, uint16_t fallback) {
  const ParseNode* count = cmpChild(item, 0);
  return count != nullptr ? static_cast<uint16_t>(std::atoi(cmpNodeTokenText(count))) : fallback;
}

struct PositionForm {
  int16_t token;
  uint16_t flag;
  const char* word;
};
constexpr PositionForm kPositionForms[] = {
    {kTokAt, kLayoutAt, "AT"}, {kTokColon, kLayoutColon, "COLON"}, {kTokTo, kLayoutTo, "TO"}};

// The simple position forms: AT, COLON or TO and a value in characters.
int applyPosition(FrameField* field, const ParseNode* phrase) {
  // Child 0 of the phrase is the keyword and child 1 its value.
  const ParseNode* keyword = cmpChild(phrase, 0);
  const PositionForm* form = nullptr;
  for (const PositionForm& f : kPositionForms)
    if (keyword != nullptr && keyword->code == f.token) form = &f;
  if (form == nullptr) return 0;
  // A field takes one position. Since cmpAddFrameField can hand back an existing field, a second
  // item for the same field that brings another position is refused here too.
  if ((field->layoutFlags & (kLayoutAt | kLayoutColon | kLayoutTo)) != 0) {
    msgn(kMsgPositionTwice, {form->word, "field"});
    return -1;
  }
  const ParseNode* value = cmpChild(phrase, 1);
  uint16_t column = 0;
  // A missing value fails without a message; a malformed one has been reported by
  // cmpPositionValue.
  if (value == nullptr || cmpPositionValue(cmpNodeTokenText(value), false, &column) != 0) return -1;
  // Columns start at 1, which is 100 hundredths: "1" passes, "0.5" gives 50 and is refused.
  if (column < kHundredths) {
    msgn(kMsgPositionTooSmall);
    return -1;
  }
  // Stored only after the checks, so a refused position leaves the field as it was.
  field->column = column;
  field->layoutFlags |= form->flag;
  return 0;
}

int applyFormatPhrase(FrameField* field, const ParseNode* item) {
  if (const ParseNode* position = cmpChild(item, kFormatPosition)) return applyPosition(field, position);
  return 0;
}

// Handles items without a field reference. There is no search for an earlier equal item: each
// skip, space or text becomes an entry of its own.
FrameField* formItem(FrameEntry* frame, ParseNode* item, FrameFieldList list) {
  FrameField* field = nullptr;
  if (item->code == kNodeFormSkip) {
    field = newField(frame, kWidgetSkip);
    field->column = countOf(item, 0);
  } else if (item->code == kNodeFormSpace) {
    field = newField(frame, kWidgetSpace);
    field->column = countOf(item, kSpaceDefault);
  } else {
    field = newField(frame, kWidgetFormText);
    const ParseNode* text = cmpChild(item, 0);
    field->text = rcTextAdd(nullptr, text != nullptr ? cmpNodeTokenText(text) : "");
    // A refused position returns before numbering and linking, so the failed item uses up no field
    // number.
    if (applyFormatPhrase(field, item) != 0) return nullptr;
  }
  number(field, list);
  append(listHead(frame, list), field);
  return field;
}

}  // namespace

// Leaves *value untouched on failure. The sign is examined first, then the number is read as an
// integer or, with a dot, as a fraction.
int cmpPositionValue(const char* text, bool pixels, uint16_t* value) {
  if (text == nullptr || *text == 0) {
    msgn(kMsgPositionNotNumber, {""});
    return -1;
  }
  if (*text == '-') {
    msgn(kMsgPositionNegative, {text});
    return -1;
  }
  const char* digits = *text == '+' ? text + 1 : text;
  char* end = nullptr;
  // Pixels take the integer path even with a dot, so "2.5" pixels stops at the dot and is reported
  // as not a number.
  if (pixels || std::strchr(digits, '.') == nullptr) {
    const long n = std::strtol(digits, &end, 10);
    if (end == digits || *end != 0) {
      msgn(kMsgPositionNotNumber, {text});
      return -1;
    }
    const long limit = pixels ? kPositionMaxPixels : kPositionMaxCharacters;
    // Checked before the multiplication by 100, so the product is at most 65000 and the cast loses
    // nothing. A number too long for strtol comes back as the largest long and is refused here as
    // well.
    if (n > limit) {
      msgn(pixels ? kMsgPixelsTooLarge : kMsgPositionTooLarge, {static_cast<int64_t>(n), static_cast<int64_t>(limit)});
      return -1;
    }
    *value = static_cast<uint16_t>(pixels ? n : n * kHundredths);
    return 0;
  }
  const double d = std::strtod(digits, &end);
  if (end == digits || *end != 0) {
    msgn(kMsgPositionNotNumber, {text});
    return -1;
  }
  // Adding 0.5 rounds to the nearest hundredth: "2.346" gives 234.6, then 235.1, stored as 235.
  const long hundredths = static_cast<long>(d * kHundredths + 0.5);
  if (hundredths >= kPositionMaxHundredths) {
    msgn(kMsgPositionTooLarge, {static_cast<int64_t>(hundredths / kHundredths), static_cast<int64_t>(kPositionMaxCharacters)});
    return -1;
  }
  *value = static_cast<uint16_t>(hundredths);
  return 0;
}

// Reuses the list's entry for the same field and element, else adds one. Null for a missing frame
// or item comes without a message.
FrameField* cmpAddFrameField(FrameEntry* frame, ParseNode* item, const FieldRefRecord* info, int kind,
                             FrameFieldList list) {
  if (frame == nullptr || item == nullptr) return nullptr;
  if (info == nullptr) return formItem(frame, item, list);
  const bool header = list == FrameFieldList::Header || list == FrameFieldList::Background;
  const FrameFieldBlock block = blockOf(info);
  // References of type kTypeFrameField are not looked up, so each of them gets a new entry.
  FrameField* field = info->dataType == kTypeFrameField ? nullptr : findIn(*listHead(frame, list), block, true);
  if (field != nullptr) {
    if (kind == kFrameBlockDefault) field->layoutFlags |= kLayoutFoundByDefault;
    return applyFormatPhrase(field, item) == 0 ? field : nullptr;
  }
  field = newField(frame, header ? kWidgetHeaderText : kWidgetFillIn);
  field->field = block;
  // A negative field number marks a variable, and only then is the reference's entry a
  // VariableEntry; the cast depends on this test.
  if (info->fieldNumber < 0) field->variable = static_cast<VariableEntry*>(info->entry);
  // As for FORM items, the position is applied before the field is numbered and linked, so a
  // failure leaves the frame unchanged.
  if (applyFormatPhrase(field, item) != 0) return nullptr;
  number(field, list);
  append(listHead(frame, list), field);
  return field;
}

int cmpFindFrameField(FrameEntry* frame, ParseNode* item, const FieldRefRecord* info, FrameField** out) {
  *out = nullptr;
  // frameShowing calls this with a null item, so the child lookup has to accept null and skip the
  // check.
  if (const ParseNode* viewAs = cmpChild(item, kFormatViewAs)) {
    const ParseNode* keyword = cmpChild(viewAs, 0);
    const char* word = keyword != nullptr ? cmpNodeTokenText(keyword) : "";
    if (strcasecmp(word, "FILL-IN") != 0) {
      msgn(kMsgViewAsNotFillIn);
      return -1;
    }
  }
  const FrameFieldBlock block = blockOf(info);
  if (findIn(frame->fields, block, true) != nullptr) return 0;
  // A copy made for an earlier use is handed out again, so repeated references to one element
  // share one hidden field.
  if (FrameField* hidden = findIn(frame->hiddenFields, block, true)) {
    *out = hidden;
    return 0;
  }
  // Looks in the body for a constant element of the same array. With a[2] shown and a[i] asked
  // for, a[2] is the model for the copy.
  FrameField* element = nullptr;
  for (FrameField* field = frame->fields; field != nullptr && element == nullptr; field = field->next)
    if (field->widgetKind >= 0 && !field->field.variableSubscript && field->field.subscript != 0 &&
        sameField(field->field, block, false))
      element = field;
  if (element == nullptr) return 0;
  FrameField* copy = newField(frame, element->widgetKind);
  // The copy gets the requested key, not the model's, so the next search for a[i] finds it. The
  // model's position, label and format are not taken over.
  copy->field = block;
  copy->variable = element->variable;
  copy->layoutFlags = kLayoutHidden;
  // The complement turns the counts 0, 1, 2 into -1, -2, -3, which keeps hidden copies apart from
  // fields numbered upwards from zero.
  copy->fieldNumber = static_cast<int16_t>(~cmpContext()->hiddenFieldCount++);
  append(&frame->hiddenFields, copy);
  *out = copy;
  return 0;
}

namespace {

// Frame fields that stand for another frame field (USING) show nothing of
// their own.
constexpr int16_t kWidgetFrameFieldRef = 104;

// The first field of the list that shows the reference, marked.
FrameField* showingField(FrameField* list, const FrameFieldBlock& block) {
  for (FrameField* field = list; field != nullptr; field = field->next) {
    if (field->widgetKind == kWidgetFrameFieldRef || field->widgetKind < 0 || field->widgetKind == kWidgetFormText)
      continue;
    if (!sameField(field->field, block, true)) continue;
    field->layoutFlags |= kLayoutShowsReference;
    return field;
  }
  return nullptr;
}

// The frame's field in one of its lists (the body, or header and
// background), else a hidden copy when the fallback is allowed.
FrameField* frameShowing(FrameEntry* frame, const FieldRefRecord* info, const FrameFieldBlock& block, bool body,
                         bool fallback) {
  // Frames marked this way take no part in the search, whichever list is asked for.
  if (frame->frameFlags & kFrameAskedKind2) return nullptr;
  FrameField* found = body ? showingField(frame->fields, block) : showingField(frame->headerFields, block);
  if (!found && !body) found = showingField(frame->backgroundFields, block);
  // The fallback already applies to the body search, so a hidden copy is preferred to a match in
  // the same frame's header or background.
  if (!found && fallback) {
    FrameField* copy = nullptr;
    if (cmpFindFrameField(frame, nullptr, info, &copy) == 0) found = copy;
  }
  return found;
}

}  // namespace

// The order of the searches decides which frame wins when several show the field.
FrameField* cqFindFieldBuffer(const FieldRefRecord* info, FrameEntry* frame) {
  const FrameFieldBlock block = blockOf(info);
  const bool fallback = block.variableSubscript;
  if (frame) {
    if (FrameField* found = frameShowing(frame, info, block, true, fallback)) return found;
    return frameShowing(frame, info, block, false, fallback);
  }
  // Collected once, innermost scope first and defined frames last, because the list is walked
  // several times below.
  std::vector<FrameEntry*> frames;
  BlockContext* routine = cmpBlockContext();
  for (ScopeRecord* scope = routine->currentScope; scope; scope = scope->outerScope)
    for (FrameNode* node = scope->frames; node; node = node->next) frames.push_back(node->frame);
  for (FrameNode* node = routine->definedFrames; node; node = node->next) frames.push_back(node->frame);
  // The outer loop is the list, not the frame: a body match in an outer frame beats a header match
  // in an inner one.
  for (bool body : {true, false})
    for (FrameEntry* candidate : frames)
      if (!(candidate->frameFlags & kFrameBrowse))
        if (FrameField* found = frameShowing(candidate, info, block, body, fallback)) return found;
  // Browse frames are searched in the body only, after the others have failed.
  for (FrameEntry* candidate : frames)
    if (candidate->frameFlags & kFrameBrowse)
      if (FrameField* found = frameShowing(candidate, info, block, true, fallback)) return found;
  return nullptr;
}

namespace {

// Includes the fill-in (10) and header text (13) kinds that cmpAddFrameField creates, but not FORM
// text (14), which shows a constant.
constexpr int16_t kFormattedKinds[] = {2, 10, 13, 17, 18, 22, 29, 32};

}  // namespace

// The pointer leads into the field itself, so writing through it changes the field.
FrameFieldFormat* cmpWidgetFormatPtr(FrameField* field) {
  for (int16_t kind : kFormattedKinds)
    if (field->widgetKind == kind) return &field->format;
  return nullptr;
}

std::string cqElementSuffix(int element) { return "[" + std::to_string(element) + "]"; }

int cqFieldLabel(FrameField* field, int element, const FieldRefRecord* info, const char** out) {
  std::string label = info->label.text != nullptr ? info->label.text : "";
  // Element 2 of "Month" becomes "Month[2]", while "Month[1]" or "Month(1)" stays as written.
  // Element 0 means no element and adds nothing.
  if (element > 0 && label.find_first_of("[(") == std::string::npos) label += cqElementSuffix(element);
  field->elementNumber = static_cast<int16_t>(element);
  *out = field->label = sessCopyCompile(label.c_str());
  return 0;
}

int cqFrameFieldFormat(bool forced, const ParseNode* phrase, FrameField* field) {
  const ParseNode* formatLeaf = cmpChild(phrase, kFormatPhraseFormat);
  FrameFieldFormat* format = cmpWidgetFormatPtr(field);
  // A kind without a format block is accepted and ignored, even when the phrase has a FORMAT.
  if ((formatLeaf == nullptr && !forced) || format == nullptr) return 0;
  const int type = field->field.dataType;
  const char* text = nullptr;
  if (formatLeaf != nullptr) {
    text = cmpNodeTokenText(formatLeaf);
    // Only a FORMAT from the phrase is validated, and before anything is stored, so a misfit keeps
    // the old format.
    if (fmValidate(type, text) != 0) return -1;
  } else {
    text = format->text != nullptr ? format->text : fmDefaultFormat(type);
  }
  // Text, type and width are set together, because cqCharFormat later derives a width from the
  // stored type and text.
  format->text = sessCopyCompile(text);
  format->dataType = static_cast<int16_t>(type);
  format->width = static_cast<int16_t>(fmFormatLength(type, text));
  return 0;
}

// A fill-in whose format is 12 wide gives "x(12)"; other kinds, or a fill-in without a format yet,
// give "x(8)".
int cqCharFormat(const char** out, const FrameField* field) {
  int width = kCharFormatDefaultWidth;
  if (field->widgetKind == kWidgetFillIn && field->format.text != nullptr)
    width = fmFormatLength(field->format.dataType, field->format.text);
  *out = sessCopyCompile(("x(" + std::to_string(width) + ")").c_str());
  return 0;
}
