// A replication plug-in library for the tests of the virtual tables'
// loader: the server table's fetch and get-last only (the other names are
// left out, so that their entries stay unbound). A fetch writes the row
// number into the buffer's first byte and returns 1.
#include <cstdint>

struct DsmContext;

extern "C" {

__attribute__((visibility("default"))) int rpVSTServFetch(DsmContext*, int32_t row, uint8_t* buffer, int capacity) {
  if (capacity < 1) return 1;
  buffer[0] = static_cast<uint8_t>(row);
  return 1;
}

__attribute__((visibility("default"))) int32_t rpVSTServGetLast(DsmContext*) { return 3; }

}
