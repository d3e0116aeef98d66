// Frame fields: one field, variable, expression or text of a frame with its
// position and widget kind, found or added per item, and the hidden copies
// of fields that statements use without showing them.
#pragma once

#include <cstdint>
#include <string>

#include "devevoza/compiler/rcode/frames.h"

struct FieldRefRecord;
struct VariableEntry;

// Widget kinds of frame fields.
inline constexpr int16_t kWidgetSkip = -1;
inline constexpr int16_t kWidgetSpace = -2;
inline constexpr int16_t kWidgetFillIn = 10;
inline constexpr int16_t kWidgetHeaderText = 13;
inline constexpr int16_t kWidgetFormText = 14;

// FrameField::layoutFlags.
inline constexpr uint16_t kLayoutAt = 0x20;
inline constexpr uint16_t kLayoutColon = 0x40;
inline constexpr uint16_t kLayoutTo = 0x80;
inline constexpr uint16_t kLayoutShowsReference = 0x0400;
inline constexpr uint16_t kLayoutFoundByDefault = 0x0800;
inline constexpr uint16_t kLayoutHidden = 0x2000;

// Item nodes and format-phrase children.
inline constexpr int16_t kNodeFormSkip = 20023;
inline constexpr int16_t kNodeFormSpace = 20024;
inline constexpr int16_t kNodeFormText = 20088;
inline constexpr int kFormatPosition = 4;
inline constexpr int kFormatViewAs = 16;
inline constexpr int16_t kTokAt = 6089, kTokColon = 6091, kTokTo = 6088;

// Messages.
inline constexpr int kMsgPositionTwice = 383;
inline constexpr int kMsgViewAsNotFillIn = 3492;
inline constexpr int kMsgPositionNegative = 3493;
inline constexpr int kMsgPositionNotNumber = 3494;
inline constexpr int kMsgPositionTooLarge = 3496;
inline constexpr int kMsgPixelsTooLarge = 3495;
inline constexpr int kMsgPositionTooSmall = 3488;
inline constexpr int kPositionMaxCharacters = 650;

// The field a frame field shows.
struct FrameFieldBlock {
  int16_t position;       // field position, or the variable number
  int32_t fieldNumber;    // above 0 a database field, below 0 a variable
  int16_t dataType;
  const void* table;      // the schema-cache table, or null
  int16_t bufferNumber;
  int16_t subscript;      // the constant element, 0 none
  bool variableSubscript; // an element chosen by an expression
};

// The format of a frame field: its text, the type it formats and the
// display width.
struct FrameFieldFormat {
  const char* text;
  int16_t dataType;
  int16_t width;
};

// FrameField::labelFlags.
inline constexpr uint16_t kLabelByPhrase = 0x0004;
inline constexpr uint16_t kLabelColumnSet = 0x0008;
inline constexpr uint16_t kLabelPerElement = 0x4000;

struct FrameField {
  FrameField* next;
  FrameEntry* frame;
  uint16_t width, height;  // up to 65000 hundredths
  uint16_t column, row;    // hundredths of a character
  int16_t widgetKind;
  int16_t fieldNumber;
  VariableEntry* variable;
  uint16_t layoutFlags;
  uint16_t optionFlags;
  uint16_t widgetFlags;
  const char* text;  // a FORM text item's constant
  FrameFieldBlock field;
  const char* label;
  const char* columnLabel;
  uint16_t labelFlags;
  int16_t elementNumber;
  FrameFieldFormat format;
};

// Which list of the frame an item goes to.
enum class FrameFieldList { Body, Header, Background, Hidden };

// Finds or adds the frame field of an item (a FORM item without `info`) in
// the list and applies the item's position: the field, or null after a
// message.
FrameField* cmpAddFrameField(FrameEntry* frame, ParseNode* item, const FieldRefRecord* info, int kind,
                             FrameFieldList list);
// The frame field through which a field not shown in the body is read: 0
// with *out null when the body shows it, *out a hidden copy of another
// element's field, or null when the frame has none; -1 after a message.
int cmpFindFrameField(FrameEntry* frame, ParseNode* item, const FieldRefRecord* info, FrameField** out);
// The frame field that shows the field reference, marked as found: in the
// given frame's body, else its header and background; without a frame in
// the frames of the open scopes (innermost first) and the routine's
// defined frames, body before header and background, browse frames last.
// A reference whose element an expression chooses may be read through a
// hidden copy of another element's field. Null when no frame shows it.
FrameField* cqFindFieldBuffer(const FieldRefRecord* info, FrameEntry* frame);
// A position or size number in hundredths of a character (pixels as
// written): 0 and the value, or -1 after a message.
int cmpPositionValue(const char* text, bool pixels, uint16_t* value);

// ---- Labels and formats -------------------------------------------------------

inline constexpr int kFormatPhraseFormat = 1;
inline constexpr int kCharFormatDefaultWidth = 8;

// The format block of the kinds that show a value, else null.
FrameFieldFormat* cmpWidgetFormatPtr(FrameField* field);
// "[n]": the suffix of an array element's label.
std::string cqElementSuffix(int element);
// The field's label: the reference's label, with the element suffix for an
// element unless the label already names one.
int cqFieldLabel(FrameField* field, int element, const FieldRefRecord* info, const char** out);
// The FORMAT of the phrase (slot 1), else the field's own, else the type's
// default, with its display width: 0, or -1 when the format does not fit
// the type. Without a FORMAT and not forced nothing changes.
int cqFrameFieldFormat(bool forced, const ParseNode* phrase, FrameField* field);
// "x(n)": n the display width of a FILL-IN's format, else 8 (arena text).
int cqCharFormat(const char** out, const FrameField* field);
