// The double of the collation layer's set-up of a database at connect:
// records the call and answers what the test scripted (0 by default). A
// file of the code-page double, which a test program links or the real
// code-page library.
#include "devevoza/session/collation.h"
#include "fake_calls.h"

int dblangSetDbCodepage(int kind, const uint8_t* dbRecord, int collationIndex, DbConnectRecord* record) {
  return static_cast<int>(dvzfake::answer(
      "dblangSetDbCodepage", 0,
      {kind, static_cast<const void*>(dbRecord), collationIndex, static_cast<const void*>(record)}));
}
