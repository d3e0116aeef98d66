#include <cstdlib>
#include <cstring>

#include "kvtest.h"
#include "odbc/drv_messages.h"
#include "odbc/error_table.h"

namespace kvtest {

void MessageList::post(std::string_view text, std::string_view sqlstate, int32_t nativeError) {
  messages_.clear();
  messages_.push_back({std::string(text), std::string(sqlstate), nativeError});
}

void MessageList::post_code(int code) {
  const DrvErrorRow* row = DrvError_Row(code);
  if (row)
    post(row->text, row->sqlstate);
  else
    post("General error", "S1000");
}

// The texts and the array come from malloc: the ODBC layer frees them. A
// text that cannot be allocated leaves its entry null.
int MessageList::hand_over(DrvMessages* out) {
  *out = DrvMessages{0, 0, nullptr};
  if (messages_.empty()) return 0;
  auto** texts = static_cast<char**>(std::calloc(messages_.size(), sizeof(char*)));
  if (!texts) return 16;
  out->nativeError = messages_.front().nativeError;
  out->count = static_cast<int32_t>(messages_.size());
  out->texts = texts;
  for (size_t i = 0; i < messages_.size(); ++i) {
    std::string text = "[KvTest]" + messages_[i].text + "[SQLSTATE:" + messages_[i].sqlstate + "]";
    texts[i] = strdup(text.c_str());
  }
  messages_.clear();
  return 0;
}

}  // namespace kvtest
