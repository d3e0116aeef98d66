// What every ODBC handle keeps of its last call's failure: the pending
// DrvError code and the back end's message texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DiagMessage {
  std::string text;
  int32_t nativeError = 0;
};

struct DiagState {
  int pendingError = 0;  // DrvError code, 0 when none
  std::vector<DiagMessage> messages;
  uint16_t diagRecNumber = 0;
};

// Discards the handle's diagnostics (start of every call but the diagnostic
// functions themselves).
inline void Diag_Clear(DiagState& diag) {
  diag.pendingError = 0;
  diag.messages.clear();
}
