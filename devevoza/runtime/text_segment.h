// The text segment. At compile time it is a chain of TextEntry records in
// the text list's blocks, each with its attributes; a text handle is the
// position of the string's slot in the run-time layout, where every string
// takes a slot of its width + 1 bytes, justified. txtSegTranslate turns the
// one into the other when a procedure is bound.
#pragma once

#include <cstddef>
#include <cstdint>

// TextAttr flags.
inline constexpr uint16_t kTextTranslatable = 0x01;
inline constexpr uint16_t kTextJustifyMask = 0x0E;
inline constexpr uint16_t kTextWidthFixed = 0x20;
inline constexpr uint16_t kTextListElement = 0x40;
inline constexpr uint16_t kTextList = 0x80;

enum TextJustify : uint16_t {
  kJustifyNone = 0,
  kJustifyLeft = 1,
  kJustifyRight = 2,
  kJustifyCenter = 3,
  kJustifyTrim = 4,
  kJustifyTrimToFit = 5,
};
inline constexpr uint16_t textJustifyFlags(TextJustify justify) { return static_cast<uint16_t>(justify << 1); }
inline constexpr TextJustify textJustifyOf(uint16_t flags) {
  return static_cast<TextJustify>((flags & kTextJustifyMask) >> 1);
}

// Messages.
inline constexpr int kMsgListShort = 4516;
inline constexpr int kMsgElementTooWide = 4788;
inline constexpr int kMsgConvertFailed = 8774;
inline constexpr int kMsgConvertFailedText = 8773;

#pragma pack(push, 1)
struct TextAttr {
  uint16_t flags;
  uint16_t width;   // the slot width at run time
  uint16_t length;  // display length
};
static_assert(sizeof(TextAttr) == 6);

// A compile-time text entry; the string and its zero follow, rounded up to 4.
struct TextEntry {
  TextAttr attr;
  uint16_t storedLength;  // the string's length + 1
  char* text() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(TextEntry) == 8);
#pragma pack(pop)

// The first entry of every text segment, so real strings begin at 4.
inline constexpr const char* kTextFirstEntry = "TXS";

// Adds a string (attributes none: translatable, LEFT, measured); the
// address of its copy. Equal plain strings are shared.
char* rcTextAdd(const TextAttr* attributes, const char* text);
void rcTextMeasure(const char* text, TextAttr* attributes, uint16_t length);
int rcTextTranslatable(const char* text, const TextAttr* attributes);
// The position of a string added with rcTextAdd; 0 and message 3306 when
// no text block holds it.
uint16_t rcTextHandle(const char* text);
// The entry whose string is at that address, or none.
TextEntry* txtEntryOf(const char* text);
// rcTextPtr (devevoza/runtime/procedures.h): the string whose slot begins
// at a position (the compile-time walk while compiling, text base +
// position otherwise).

// The size of the run-time text segment: the sum of the slots.
uint32_t txtSegSize();

// A code-page conversion of n bytes; 0 on success, 4 when it fails.
struct TextConvert {
  int (*convert)(void* context, const char* in, char* out, size_t n);
  void* context;
};
// Receives every stored slot in digest mode; none outside it.
extern void (*txtDigestFeed)(const char* slot, size_t n);

int txtSegTranslate(char* destination, const char* language, const TextConvert* convert);
void txtSlotJustify(char* destination, const char* text, const TextAttr& attributes);
