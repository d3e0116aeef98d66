// The request and statement item a marker test compiles for: the current
// request of the embedded-SQL layer while the test runs. Kept apart from
// the compiler's headers, whose names the request records' headers share.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dvztest {

// One bound input as the tests compare it.
struct BoundInput {
  std::string name;
  int dataType;
  int hostType;
  int decimals;
  bool operator==(const BoundInput&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const BoundInput& b) {
  return out << b.name << "/" << b.dataType << "/" << b.hostType << "/" << b.decimals;
}

// Makes an empty item the current request's current item (with a session).
void markerRequestStart();
// The item's input list in its order, and its input count.
std::vector<BoundInput> markerRequestInputs();
int markerRequestInputCount();
// Puts the request in the session's list with a cursor of that internal
// name (open or not).
void markerRequestCursor(const char* fullName, bool open);
// Releases the request, its records and the session.
void markerRequestEnd();

}  // namespace dvztest
