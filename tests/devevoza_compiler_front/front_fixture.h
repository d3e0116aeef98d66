// What the front-end tests share: the I/O fixture with an empty frame stack,
// a zero error count and a fresh scanner, and helpers that read a whole
// input or scan a statement into a printable token dump.
#pragma once

#include <string>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/preprocessor.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/front/source_frame.h"
#include "tests/devevoza/io_fixture.h"

namespace dvztest {

class FrontTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    reset_front();
  }
  void TearDown() override {
    reset_front();
    IoTest::TearDown();
  }
  static void reset_front() {
    cmpsrcCloseAll();
    cmpsrcResetConverter();
    cmpResetErrors();
    cmpScanReset();
    cmpScanSettings() = ScanSettings{};
    cmpResetPreprocessor();
    cmpTreePoolReset();
    sessCompileArenaReset();
  }

  // Every character the frames deliver up to the end of the input.
  static std::string read_all(int limit = 100000) {
    std::string out;
    for (int c; limit-- > 0 && (c = cmpsrcGetChar()) != 0;) out.push_back(static_cast<char>(c));
    return out;
  }

  struct Scan {
    int result;
    std::vector<SourceToken> tokens;
    std::vector<TokenAttr> attrs;
  };

  // Scans one statement of the text (a statement frame) into its tokens.
  Scan scan(const std::string& text, int limit = 200, int capacity = 8192) {
    cmpsrcPushText(text.c_str(), false);
    return scan_top(limit, capacity);
  }
  Scan scan_top(int limit = 200, int capacity = 8192) {
    buffer_.assign(static_cast<size_t>(capacity) + 1, '\x7f');
    tokens_.assign(static_cast<size_t>(limit) + 1, SourceToken{});
    attrs_.assign(static_cast<size_t>(limit) + 1, TokenAttr{});
    TokenRecord record{tokens_.data(), attrs_.data(), 0};
    Scan out;
    out.result = cmpScanSource(buffer_.data(), &record, limit, capacity);
    out.tokens.assign(tokens_.begin(), tokens_.begin() + record.count);
    out.attrs.assign(attrs_.begin(), attrs_.begin() + record.count);
    return out;
  }

  // "code:text" of each token, blank-separated.
  static std::string dump(const Scan& scan) {
    std::string out;
    for (const SourceToken& token : scan.tokens) {
      if (!out.empty()) out += ' ';
      out += std::to_string(token.code) + ":" + token.text;
    }
    return out;
  }

  std::vector<char> buffer_;
  std::vector<SourceToken> tokens_;
  std::vector<TokenAttr> attrs_;
};

}  // namespace dvztest
