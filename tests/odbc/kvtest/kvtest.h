// Internals of the test back end shared by its files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/records.h"

struct DrvMessages;

namespace kvtest {

// A back-end handle's pending diagnostics, handed over (and forgotten) as
// "[KvTest]text[SQLSTATE:xxxxx]" texts.
class MessageList {
 public:
  // Replaces what is pending by one message.
  void post(std::string_view text, std::string_view sqlstate, int32_t nativeError = 0);
  // Replaces what is pending by the error table's row of a DrvError code.
  void post_code(int code);
  // Hands the messages over as DRV_GetErrors does and forgets them; 0 or 16.
  int hand_over(DrvMessages* out);

 private:
  struct Message {
    std::string text;
    std::string sqlstate;
    int32_t nativeError;
  };
  std::vector<Message> messages_;
};

// The connect handler of the test back end (SQLDriverConnect and the paths
// that go through it).
int driver_connect(Connection* conn, void* window, const char* in, int16_t inLength, char* out,
                   int16_t outMax, int16_t* outLength, uint16_t completion, int mark);

}  // namespace kvtest
