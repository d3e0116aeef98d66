// The utility kind of a connection record: the high byte of its
// process-kind flags (1 monitor, 2 backup, 3 and 4 the before- and
// after-image writers, 5 the page writer, 6 the watchdog; 7 and 8 the
// other agents the labels name).
#pragma once

#include <cstdint>

#include "devevoza/session/db_connect.h"

inline uint8_t dbUtilityKind(const DbConnectRecord& record) {
  return static_cast<uint8_t>((record.processKind >> 8) & 0xff);
}
