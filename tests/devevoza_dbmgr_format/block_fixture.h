// Block images for the tests of the block layouts and notes.
#pragma once

#include <cstdint>
#include <vector>

#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/format/rm_block.h"

struct TestBlock {
  std::vector<uint8_t> bytes;
  explicit TestBlock(int size) : bytes(static_cast<size_t>(size), 0) {}
  BlockImage image() { return bytes; }
  ConstBlockImage view() const { return bytes; }
};

// An empty RM block (block 5 of its area).
inline TestBlock makeRmBlock(int blockSize, int recordBits) {
  TestBlock b(blockSize);
  bkBlockInit(b.image(), bkBlockDbkey(5, recordBits), kBlockRm, kChainNone);
  rmBlockFormat(b.image(), rmGeometry(blockSize, recordBits));
  return b;
}

// A root leaf of index 40 (block 7 of its area).
inline TestBlock makeLeaf(int blockSize) {
  TestBlock b(blockSize);
  bkBlockInit(b.image(), bkBlockDbkey(7, 5), kBlockIndex, kChainNone);
  ixRootFormat(b.image(), 40, true);
  return b;
}

inline std::vector<uint8_t> bytesOf(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<uint8_t>(*p));
  return out;
}
