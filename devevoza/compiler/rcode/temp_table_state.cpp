// The temp-table definition being compiled: what its fields add to it and
// its running layout CRC, shared by the temp-table and variable compilers.
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/support/checksum.h"

namespace {
TempTableDefineState gDefineState;
}  // namespace

TempTableDefineState& cmpTempTableState() { return gDefineState; }

void cmpTempTableCrcAdd(const void* bytes, int length) {
  gDefineState.crc = utCrc16(gDefineState.crc, bytes, length);
}
