// A replication plug-in library for the tests of the virtual tables'
// loader: the server and agent tables' fetch and get-last only (the other
// names are left out, so that their entries stay unbound). A fetch writes
// the row number into the buffer's first byte and returns 1; the agent
// table has 2 rows, the server table 3.
#include <cstdint>

struct DsmContext;

extern "C" {

__attribute__((visibility("default"))) int rpVSTServFetch(DsmContext*, int32_t row, uint8_t* buffer, int capacity) {
  if (capacity < 1) return 1;
  buffer[0] = static_cast<uint8_t>(row);
  return 1;
}

__attribute__((visibility("default"))) int32_t rpVSTServGetLast(DsmContext*) { return 3; }

__attribute__((visibility("default"))) int rpVSTAgentFetch(DsmContext* context, int32_t row, uint8_t* buffer,
                                                           int capacity) {
  return rpVSTServFetch(context, row, buffer, capacity);
}

__attribute__((visibility("default"))) int32_t rpVSTAgentGetLast(DsmContext*) { return 2; }

}
