/*
 * Gives names to block types, chain types and check numbers, and initialises or clears block
 * images. Type and chain names are found by value in constant tables, check names by position.
 * bkBlockInit starts a block from nothing, while bkClearBody empties one whose header must stay.
 */
#include "devevoza/dbmgr/format/block_layout.h"

#include <algorithm>
#include <cstring>

namespace {

struct NamedValue {
  int value;
  const char* name;
};

constexpr NamedValue kBlockTypeNames[] = {
    {kBlockMaster, "MASTER"},  {kBlockIndex, "INDEX"},       {kBlockRm, "RM"},
    {kBlockFree, "FREE"},      {kBlockIdxDbkey, "IDX DBKEY"}, {kBlockSequence, "SEQ"},
    {kBlockEmpty, "EMPTY"},    {kBlockParm, "PARM"},         {kBlockArea, "AREA"},
    {kBlockObjDir, "OBJDIR"},  {kBlockExtent, "EXTENT"},     {kBlockObject, "OBJECT"},
    {kBlockControl, "CONTROL"}, {kBlockExtentHeader, "EXTHDR"},
};

constexpr NamedValue kChainNames[] = {
    {kChainFree, "FREECHN"}, {kChainRm, "RMCHN"}, {kChainIndexDelete, "LOCKCHN"}, {kChainNone, "NOCHN"},
};

// Indexed by the check number itself, so the order must follow BlockCheck; the assertion below
// catches a wrong length, not two swapped names.
constexpr const char* kCheckNames[] = {
    "none",
    "block size",
    "dbkey",
    "block type",
    "version word",
    "extent stamps",
    "extent kind",
    "directory",
    "directory entry",
    "fragment",
    "index used bytes",
    "index entry",
    "index entry info",
    "index entry count",
    "note field",
    "chain",
    "object block",
    "record",
    "index key order",
};
static_assert(std::size(kCheckNames) == kCheckLast + 1);

template <size_t N>
const char* lookUp(const NamedValue (&table)[N], int value) {
  const auto* found = std::find_if(std::begin(table), std::end(table),
                                   [value](const NamedValue& row) { return row.value == value; });
  return found == std::end(table) ? nullptr : found->name;
}

}  // namespace

const char* bkBlockTypeName(int type) { return lookUp(kBlockTypeNames, type); }

const char* bkChainTypeName(int chain) { return lookUp(kChainNames, chain); }

const char* bkCheckName(int check) {
  // Routines return checks negated, so -5 and 5 both give the text for extent stamps.
  if (check < 0) check = -check;
  return check <= kCheckLast ? kCheckNames[check] : "unknown";
}

// The clearing must come first, as it covers the header too; the next dbkey and the update counter
// are left 0.
void bkBlockInit(BlockImage b, uint32_t dbkey, uint8_t type, uint8_t chain) {
  std::memset(b.data(), 0, b.size());
  bkSetDbkey(b, dbkey);
  bkSetType(b, type);
  bkSetChain(b, chain);
  storeLE16(b.data() + kBhBackup, 1);
}

void bkClearBody(BlockImage b) { std::memset(b.data() + kBlockHeaderSize, 0, b.size() - kBlockHeaderSize); }
