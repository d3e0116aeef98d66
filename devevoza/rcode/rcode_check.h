// The r-code invariant checker: what every finished procedure satisfies,
// reported fault by fault with the place where it was found. Any bytes may
// be checked; damage is reported, never followed blindly.
#pragma once

#include <string>
#include <vector>

#include "devevoza/rcode/rcode_image.h"

enum class RcFault : uint8_t {
  NoHeader,          // the initial-value segment cannot hold the header
  SegmentTooLarge,   // a segment past its size limit
  NoSegment,         // a handle names a segment the procedure does not have
  OutOfRange,        // a handle (with its record) passes its segment's end
  Misaligned,        // an initial-value record handle that is not 4-aligned
  BadText,           // a text handle whose string does not end in the segment
  ChainCycle,        // a chain comes back to one of its own records
  SharedTail,        // a chain runs into a record of another chain
  CellTruncated,     // an expression cell passes the room it has
  CellBadOpcode,     // an opcode that is no operator
  CellNotAligned,    // a cell or operand length that is not a multiple of 4
  CellLengthOff,     // a cell whose size differs from its length slot
  BlockOrder,        // block ids not in pre-order (or a block reached twice)
  BlockDepth,        // a block's depth is not its parent's plus one
  LastNestedId,      // lastNestedId is not the highest id nested in the block
  UnhandledAction,   // an action code without a runtime handler
  NonZeroReserved,   // padding or an unnamed byte that is not 0
  UnwrittenBit,      // a flag bit that finished r-code never sets
  BlockFlags,        // the next-allowed bit 0x10 not set exactly where singlePass is 0
  ScopeTableId,      // a buffer-scope element naming a table past the header's count
  SortChainTooLong,  // more sort records than the header's record-phrase count
  MemptrChain,       // a MEMPTR record in the other chain (38: state 3; 52: states 0, 2, routine 0)
  TooDeep,           // nesting past what the tools follow
};
const char* rcFaultName(RcFault fault);

struct RcFinding {
  RcFault fault;
  RcPlace place;
  std::string detail;
};

std::vector<RcFinding> rcCheck(const RcodeImage& image);
// "chain-cycle at a0:0010: ..." for reports and tests.
std::string rcFindingText(const RcFinding& finding);
