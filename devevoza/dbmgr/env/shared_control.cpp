/*
 * Supplies the startup settings of a database's control record. dbSharedControlDefaults comes
 * first, on a cleared record; dbSettingsNormalize later fills what is still unset and derives the
 * hash sizes through utNextPrime. dbBlockSizeValues sets the fields that depend on the block size.
 */
#include "devevoza/dbmgr/env/shared_control.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "devevoza/dbmgr/env/context.h"

namespace {

// Must stay ascending, as utNextPrime takes the first match.
constexpr std::array<int32_t, 30> kPrimes{
    13,   17,   19,   23,   29,   31,    43,    61,    83,    113,   163,   229,   317,   449,   631,
    887,  1237, 1733, 2437, 3407, 4759, 6661, 9337, 13063, 18289, 25621, 35863, 50207, 70289, 98407};

struct BlockSizeRow {
  int upTo;  // largest block size of the row
  int16_t space1, space2, indexValue, value1230;
};

// Ascending too, and the INT32_MAX row catches every larger size: a block of 4096 falls in the
// 8000 row and gets 300, 1000, 1900 and 100.
constexpr std::array<BlockSizeRow, 5> kBlockSizeRows{{
    {999, 75, 150, 200, 40},
    {2000, 75, 250, 400, 100},
    {4000, 150, 500, 900, 100},
    {8000, 300, 1000, 1900, 100},
    {INT32_MAX, 600, 2000, 3900, 100},
}};

constexpr int32_t kMaxBuffers = 125000000;
constexpr int32_t kMinBuffers = 10;
constexpr int32_t kMinHash = 13;

// A hash size: a set value raised to at least 13, else the first prime not
// below `entries / divisor`.
int32_t hashSize(int32_t set, int64_t entries, int divisor) {
  // A set value is not rounded to a prime: 5 becomes 13, 100 stays 100.
  if (set != 0) return std::max(set, kMinHash);
  return utNextPrime(entries / divisor);
}

}  // namespace

int32_t utNextPrime(int64_t value) {
  for (int32_t prime : kPrimes) {
    if (prime >= value) return prime;
  }
  // 400000 buffers ask for 100000 and still get 98407.
  return kPrimes.back();
}

void dbSharedControlDefaults(DbSharedControl* c) {
  c->userSlots = 21;
  c->serverSlots = 5;
  // The sum of the 21 user and 5 server slots above; change them together.
  c->totalSlots = 26;
  c->lockEntries = 8192;
  c->tag24 = 60;
  c->tag12 = 5;
  c->biBuffers = 5;
  c->aiBuffers = 1;
  c->reliableWrite = 1;
  c->integrity = 1;
  c->fixedPoolSize = -1;
  c->delayedCommit = -1;
  c->tag19 = 1024;
  c->lockHashGrouping = 1;
  c->firstNap = 10;
  c->maxNap = 5000;
  c->spinCount = 0;
  c->semSetFactor = 1;
  c->tag36 = 25;
  c->tag32to34[0] = 100;
  c->tag32to34[1] = 1;
  c->tag32to34[2] = 1;
  c->tag82 = 0;
  c->value16 = 64;
  c->value316 = 2048;
  c->value328 = 8;
  c->value340 = 10;
  c->value344 = 5;
  c->value1226 = 1;
  c->value1064 = c->value1084 = c->value1104 = -1;
  c->value356 = 0;
  c->value1056 = 0;
  c->connectedUsers = 0;
}

void dbBlockSizeValues(DbSharedControl* control, int blockSize) {
  for (const BlockSizeRow& row : kBlockSizeRows) {
    if (blockSize <= row.upTo) {
      control->recordSpace1 = row.space1;
      control->recordSpace2 = row.space2;
      control->indexBlockValue = row.indexValue;
      control->value1230 = row.value1230;
      return;
    }
  }
}

void dbSettingsNormalize(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* c = environment->control;
  if (c->codePage[0] == '\0') std::strcpy(c->codePage, "iso8859-1");
  // With the default 21 user slots this gives 168 buffers, and the hash below becomes 43, the
  // first prime from 168 / 4 = 42.
  if (c->bufferCount == 0) c->bufferCount = environment->singleUser ? 100 : 8 * c->userSlots;
  c->bufferCount = std::clamp(c->bufferCount, kMinBuffers, kMaxBuffers);
  // Needs the final buffer count, so it follows the clamp. A hash size already set is kept, even
  // if the count has changed since.
  c->bufferHash = hashSize(c->bufferHash, c->bufferCount, 4);
  c->lockHash = hashSize(c->lockHash, c->lockEntries, 8);
  c->semSetFactor = std::min(c->semSetFactor, c->totalSlots);
}
