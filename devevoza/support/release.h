// The release of the database runtime that a deliverable carries.
//
// The runtime libraries are compiled once for every release; each
// deliverable (and each test program of the runtime) links one generated
// record, so a release difference is a field read here, never a
// preprocessor switch.
#pragma once

#include <cstdint>

struct RuntimeRelease {
  const char* version;      // "9.1D", "9.1C", "9.1B", "9.1A" or "9.0B"
  bool before91d;           // the rules of the releases before 9.1D apply
  const char* settingsKey;  // the settings key, "SOFTWARE\ZIV\DEVEVOZA\<version>"
  // The largest storage-block request and the message that refuses a
  // larger one (a block's length is a 16-bit field; older releases kept a
  // lower ceiling and their own message).
  uint32_t maxBlockRequest;
  int blockTooLargeMessage;
};

// The record linked into this program.
const RuntimeRelease& rtRelease();

// The identification text every release record carries in the library's
// read-only data, followed by the version: readable in a built library
// without loading it.
inline constexpr char kRuntimeReleaseIdent[] = "@(#)devevoza runtime release ";
