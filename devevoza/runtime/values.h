// Value cells: the data-type codes, the conversion of a cell from one type
// to another, copies between cells, decimals to and from floating point,
// and the text forms of values (default texts and the input parser) that
// the conversions use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/support/temp_stack.h"

// Data-type codes beyond the ValueType codes of the temporary stack.
inline constexpr uint8_t kTypeLvarbinary = 18;   // not convertible
inline constexpr uint8_t kTypeLvarchar = 19;     // not convertible
inline constexpr uint8_t kTypeInt64Slot = 32;    // the foreign bigint

// The keyword of a type code (the first of its names), or null.
const char* valTypeName(int type);
// Display class: 1 character and 104, 2 date, 3 logical, 4 numeric
// (right-justified), 5 bytes, 0 the rest.
int valTypeClass(int type);
// True for the types held as an i32 in the value slot that convert among
// themselves by relabelling (date, logical, integer, recid, handle,
// com-handle).
bool valIs32Bit(int type);

// Attribute bits of a cell.
inline constexpr uint8_t kAttrCaseSensitive = 0x01;
inline constexpr uint8_t kAttrHolderBits = 0x03;
inline constexpr uint8_t kAttrSavedForm = 0x04;

// Flags values of a cell.
inline constexpr int16_t kFlagNoValueMask = 0x7F;
inline constexpr int16_t kFlagToday = 4;

inline bool valHasValue(const ValueCell* cell) { return (cell->flags & kFlagNoValueMask) == 0; }
// The cell of a value's data pointer.
inline ValueCell* valCellOfData(void* data) {
  return reinterpret_cast<ValueCell*>(static_cast<uint8_t*>(data) - offsetof(ValueCell, value));
}
// Clears the saved-form bit; a saved logical's 16-bit value becomes 32 bits.
void valNormalize(ValueCell* cell);

// Messages.
inline constexpr int kMsgNotConvertible = 5729;
inline constexpr int kMsgDecimalCellTooSmall = 5728;
inline constexpr int kMsgDefaultTextTooLong = 5730;
inline constexpr int kMsgIntegerOutOfRange = 78;
inline constexpr int kMsgFloatDigitsTooMany = 86;
inline constexpr int kMsgCopyTooLong = 65;
inline constexpr int kMsgTextTooLongForCell = 5731;
inline constexpr int kMsgDateUnreadable = 85;
inline constexpr int kMsgYearZero = 79;
inline constexpr int kMsgMonthInvalid = 80;
inline constexpr int kMsgDayInvalid = 81;
inline constexpr int kMsgTwoDecimalPoints = 75;
inline constexpr int kMsgNumberCharacter = 76;
inline constexpr int kMsgTwoSigns = 77;
inline constexpr int kMsgLogicalUnreadable = 87;
inline constexpr int kMsgNoDisplayForm = 62;

// Converts the cell in place: 0 converted; 2 not convertible (message
// given, the cell unknown of the new type); -1 for codes 18 and 19.
int valConvert(ValueCell* cell, int type);
// 0, or message 65 (its result) when the source does not fit.
int valCopy(ValueCell* destination, const ValueCell* source);
// 0, or the source's item size when it does not fit; the destination keeps
// its capacity.
size_t valCopyRaw(ValueCell* destination, const ValueCell* source);

// 0, or 1 after message 536 (more than 49 integer digits) or 86 (the
// digits do not fit the cell).
int decFromDouble(ValueCell* cell, double x);
double decToDouble(const ValueCell* cell);

// ---- Text forms ----------------------------------------------------------------

// Session flags of the date texts: the four-digit-year switch (also set
// while QUOTER formats) and the run-time context's strict-date flag.
struct DateTextFlags {
  bool fourDigitYears = false;
  bool strictDates = false;
};
DateTextFlags& valDateFlags();

// The plain text of a decimal ("-", "0" for zero, ".5" for 0.5), with the
// session's decimal point; returns its length. `out` takes kDecTextSize
// bytes (the digits of any cell, a sign, a point and the NUL).
inline constexpr size_t kDecTextSize = 260;
int decToString(const ValueCell* cell, char* out);
// Exactly `width` digits of the value with leading zeros ("-" first for a
// negative value, taking one of the width); a width above 5 writes zeros
// until 5 remain, a negative width takes the smallest of 3 to 5 that holds
// the value. The end of the text, or null when the value does not fit.
char* utFormatNum(char* out, int32_t value, int width);
// The default text of a date in the session's order; 12 bytes.
void valFormatDate(int32_t day, char* out);
// The default text of a value into a work area of `size` bytes: 0, or 2
// when it does not fit there.
int valToCharDefault(const ValueCell* cell, char* out, size_t size);
// Stores a text as the cell's character value; false when it does not fit.
bool valPutText(ValueCell* cell, const char* text, size_t length);

// Parses the text into a value of the cell's type ("?" alone gives the
// unknown value): 0, or 2 after the parser's message, the cell then unknown.
int valFromString(ValueCell* cell, const char* text, const char* format, int blanksAllowed);
int valDateFromString(ValueCell* cell, const char* text);
int valDecimalFromString(ValueCell* cell, const char* text, const char* format);
int valLogicalFromString(ValueCell* cell, const char* text, const char* format);

// ---- Display formats -------------------------------------------------------------

// A decimal through a numeric format (written with "," and "."; the text
// carries the session's separators): the text in `out`, or null when the
// value does not fit. A zero result with negativeZero shows as negative.
char* decFormat(const ValueCell* value, char* out, const char* format, bool negativeZero);
// A date through a date format: 0, or 1 when it does not fit.
int valDateFormat(int32_t day, char* out, const char* format);
// The value as text in a field of `width` characters (out takes width + 1):
// numbers right-justified, the rest left-justified; a value that does not
// fit shows "?" across the field after message 74 unless quiet (then the
// result is 2). Character templates are not taken yet.
int valFormat(ValueCell* cell, char* out, int width, const char* format, bool negativeZero, bool quiet);

// ---- Raw values as text ------------------------------------------------------------

inline constexpr int kMsgRawFormInvalid = 4957;
inline constexpr int kMsgRawFormTooLong = 5058;

// RFC 4648 base64 with "=" padding: the text's length, or -1 when `size`
// bytes (with the NUL) cannot take it.
int base64Encode(const uint8_t* bytes, size_t n, char* out, size_t size);
// Decodes up to n bytes (blanks, tabs and newlines skipped; "=" ends the
// data): 0, or 4957 for a character outside the alphabet or an early end.
// With n of -1, nothing is written and the byte count is returned.
int base64Decode(const char* text, uint8_t* out, int n);
// The string form: "02", the count as four upper-case hexadecimal digits,
// then the bytes in base64. Its length, or -1 when it does not fit.
int valRawToString(const uint8_t* bytes, size_t n, char* out, size_t size);
// "0x" and two lower-case hexadecimal digits per byte; the empty text for an
// empty or unknown value. `out` takes 2 * length + 3 bytes.
void valRawToHexText(const ValueCell* cell, char* out);
// Reads the string form ("02", or "01" with its count low byte first) into
// a raw cell: 0, or 2 after message 4957 (malformed) or 5058 (too long for
// the cell), the cell unchanged apart from becoming unknown.
int valRawFromString(const char* text, ValueCell* cell);

// ---- Character templates ----------------------------------------------------------

inline constexpr int kMsgCharInputShort = 629;
inline constexpr int kMsgCharNeedsDigit = 630;
inline constexpr int kMsgCharNeedsLetter = 631;
inline constexpr int kMsgCharNeedsAlnum = 632;
inline constexpr int kMsgCharNeedsFixed = 633;

// Whether a fill code takes the character (251 upper-cases it in *c); a
// blank is taken when blanks are allowed.
bool fmCharMatches(uint8_t code, char* c, bool blanksAllowed);
// Reads the text through a character format: only the characters that
// fill the template's fill codes are stored (123-45 and 12345 give the same
// value for 999-99). The end of the output (size: the format's width + 1),
// or null after messages 629 to 633.
char* valCharFromFormat(char* out, const char* text, const char* format, bool blanksAllowed);
// Shows a character value through its format's template (single-byte
// characters); returns the length.
int valCharToFormat(const char* value, size_t length, char* out, const char* format);

// ---- Export texts ------------------------------------------------------------------

inline constexpr int kMsgTextTooLongForSet = 63;

// Stores the text as the cell's character value: 0, or 2 after message 63.
int valSetString(ValueCell* cell, const char* text);
// The export text of a value and one blank, appended at out[*used] within
// `size` bytes (NUL included): 0, or 1 when the buffer is full (nothing
// appended). Quoting 1 encloses texts in double quotes, 2 in apostrophes
// (the quote character doubled inside), 3 and more in double quotes only
// when a blank stands outside a part the text itself quotes.
int valToString(const ValueCell* cell, char* out, size_t size, size_t* used, int quoting);
// QUOTER's text: as valToString's unquoted texts with every quote
// character doubled, and one blank.
int valToListText(const ValueCell* cell, char* out, size_t size, size_t* used, char quote);

// ---- Memory-block handles ---------------------------------------------------------

// The handle-table tag of memory-block descriptors in memptr cells.
inline constexpr int32_t kMemptrHandleTag = 11;

// Stores the descriptor into the cell's 64-bit slot as a handle-table
// number (never an address); a null descriptor makes the cell unknown.
void valSetHandle(void* descriptor, ValueCell* cell);
// The descriptor of the cell's slot, or null when the cell holds no
// ordinary value or its number resolves to nothing.
void* valGetHandle(const ValueCell* cell);

// A memory-block descriptor (MEMPTR): what a memptr cell's handle number
// resolves to. Kind 0: memory of SET-SIZE; 1: memory of another block,
// reached through SET-POINTER-VALUE (`owner`, checked live at each use);
// 2: made by a conversion or GET-BYTES and owned by nobody yet. Byte order
// 1 (or 0) host, 2 big-endian, 3 little-endian.
struct MemoryBlock {
  int32_t kind;
  int32_t size;
  uint8_t* data;
  int32_t byteOrder;
  // Counts the block's allocations and releases; a pointer block keeps the
  // count its owner had when it was set, so memory given back and taken
  // again (perhaps at the same address) is not reached through it.
  int32_t generation;
  MemoryBlock* owner;
  void (*release)(MemoryBlock* block);  // the owner's own release, or null
};
using MemptrDesc = MemoryBlock;
inline constexpr int32_t kMemoryBlockSized = 0;
inline constexpr int32_t kMemoryBlockPointer = 1;
inline constexpr int32_t kMemoryBlockUnowned = 2;
// Clears the descriptor and gives it `bytes` zeroed bytes of the heap; on
// failure the data stays null. Release: the owner's routine when there is
// one, else the heap; address, size and kind are cleared.
void memptrAlloc(MemptrDesc* block, size_t bytes);
void memptrRelease(MemptrDesc* block);
inline constexpr int kMsgNoMemoryBlock = 9317;
inline constexpr int kMsgMemptrTooLong = 9190;
inline constexpr int kMsgStackNoRoom = 1829;
