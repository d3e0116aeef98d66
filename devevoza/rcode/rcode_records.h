// The r-code records described field by field for the tools that read any
// procedure: each field's offset and width come from the layout structs
// (rcode_layout.h), its kind says how the disassembler prints it and where
// the walk goes from it. One row table per record, one row per action code.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/rcode/rcode_layout.h"

enum class RcFieldKind : uint8_t {
  Number,         // integer, printed in decimal (signed as its field is)
  Code,           // the action code: printed with the action's name instead
  Flags,          // bits, printed in hex
  Reserved,       // unnamed or padding: 0 in finished r-code
  Link,           // the record's chain link (followed by the chain walk)
  Text,           // text handle
  AcodeText,      // a NUL-ended text copied into the Acode segment
  Ecode,          // expression
  AcodeChain,     // chain of actions
  AcodeAction,    // one action, decoded by its code
  AcodeRecord,    // one Acode record of the target layout (raw when none)
  AcodeOrOne,     // as AcodeRecord; 1 means "kept elsewhere"
  AcodeRecordChain,  // chain of Acode records of the target layout
  IvRecord,       // one initial-value record of the target layout
  IvRecordChain,  // chain of initial-value records of the target layout
  IvArray,        // target rows; their count is the record's field at `countOffset`
  AcodeArray,     // as IvArray, in the Acode segment
  Block,          // a BlockRecord
  ItemList,       // target items up to the 8-byte end item (flag kItemEnd)
  InlineText,     // a NUL-ended text inside the record
};

struct RcRecordDesc;

struct RcField {
  uint8_t offset;
  uint8_t width;
  bool isSigned;
  RcFieldKind kind;
  const char* name;
  const RcRecordDesc* target = nullptr;
  int8_t countOffset = -1;    // IvArray, AcodeArray
  uint8_t unwrittenBits = 0;  // Flags: bits finished r-code never sets
};

// What follows a record's fixed part.
enum class RcTail : uint8_t {
  None,
  EcodeHandles,  // Ecode handles, as many as the u8 at `tailCountOffset` (BY record)
  SelectList,    // the select-list record's items, HAVING code and aggregates
  BracketKeys,   // the bracket block's plan and key records
  KeyValues,     // Ecode handles, one per bracketed component (the count byte less 1)
};

struct RcRecordDesc {
  const char* name;
  uint16_t size;
  std::span<const RcField> fields;
  RcTail tail = RcTail::None;
  int8_t tailCountOffset = -1;
};

extern const RcRecordDesc kRcProcedureHeader;
extern const RcRecordDesc kRcBlockRecord;
extern const RcRecordDesc kRcStatementHead;
extern const RcRecordDesc kRcAggregateEntry;
extern const RcRecordDesc kRcKeyRecord;

// The layout of an action by its code; the bare head for codes whose
// operands are not described here.
struct RcActionRow {
  uint8_t code;
  const char* name;
  const RcRecordDesc* layout;
};
const RcActionRow& rcActionRow(int code);
