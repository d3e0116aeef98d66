/*
 * Reports what a walk over an r-code image found wrong and turns such findings into text. The
 * checking itself happens in rcWalk, whose list of findings is handed on unchanged, while the
 * naming functions serve output alone.
 */
#include "devevoza/rcode/rcode_check.h"

#include "devevoza/rcode/rcode_walk.h"

namespace {

struct FaultNameRow {
  RcFault fault;
  const char* name;
};
// Rows are found by value, so their order is free, but a fault added to the enum needs a row here
// to get its own name.
constexpr FaultNameRow kFaultNames[] = {
    {RcFault::NoHeader, "no-header"},
    {RcFault::SegmentTooLarge, "segment-too-large"},
    {RcFault::NoSegment, "no-segment"},
    {RcFault::OutOfRange, "out-of-range"},
    {RcFault::Misaligned, "misaligned"},
    {RcFault::BadText, "bad-text"},
    {RcFault::ChainCycle, "chain-cycle"},
    {RcFault::SharedTail, "shared-tail"},
    {RcFault::CellTruncated, "cell-truncated"},
    {RcFault::CellBadOpcode, "cell-bad-opcode"},
    {RcFault::CellNotAligned, "cell-not-aligned"},
    {RcFault::CellLengthOff, "cell-length-off"},
    {RcFault::BlockOrder, "block-order"},
    {RcFault::BlockDepth, "block-depth"},
    {RcFault::LastNestedId, "last-nested-id"},
    {RcFault::UnhandledAction, "unhandled-action"},
    {RcFault::NonZeroReserved, "non-zero-reserved"},
    {RcFault::UnwrittenBit, "unwritten-bit"},
    {RcFault::BlockFlags, "block-flags"},
    {RcFault::ScopeTableId, "scope-table-id"},
    {RcFault::SortChainTooLong, "sort-chain-too-long"},
    {RcFault::MemptrChain, "memptr-chain"},
    {RcFault::TooDeep, "too-deep"},
};

}  // namespace

const char* rcFaultName(RcFault fault) {
  for (const FaultNameRow& row : kFaultNames)
    if (row.fault == fault) return row.name;
  // Reached for a value without a row, so the result is never null and rcFindingText can build a
  // string from it.
  return "fault";
}

std::string rcFindingText(const RcFinding& finding) {
  return std::string(rcFaultName(finding.fault)) + " at " + rcPlaceName(finding.place) + ": " + finding.detail;
}

std::vector<RcFinding> rcCheck(const RcodeImage& image) { return rcWalk(image).findings; }
