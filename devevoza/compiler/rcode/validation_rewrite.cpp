// The validation text of a temp-table field defined like a database field:
// the text is scanned into tokens and written again with the field's (or
// the table's) name replaced, so the expression names the temp-table's
// field.
#include <cstring>
#include <string>
#include <strings.h>

#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

constexpr int kRewriteTokenLimit = 256;
constexpr int kRewriteInputCapacity = 1024;
constexpr int16_t kTokPeriod = '.';
constexpr char kFinalPeriod[] = " . ";

// The token array and scan buffer of one rewrite, from the heap.
struct RewriteBuffers {
  char* input = nullptr;
  SourceToken* tokens = nullptr;
  TokenAttr* attrs = nullptr;

  bool allocate() {
    input = static_cast<char*>(utHeapAlloc(kRewriteInputCapacity + 5));
    tokens = static_cast<SourceToken*>(utHeapAlloc(sizeof(SourceToken) * (kRewriteTokenLimit + 1)));
    attrs = static_cast<TokenAttr*>(utHeapAlloc(sizeof(TokenAttr) * (kRewriteTokenLimit + 1)));
    if (!input || !tokens || !attrs) return false;
    std::memset(input, 0, kRewriteInputCapacity + 5);
    std::memset(tokens, 0, sizeof(SourceToken) * (kRewriteTokenLimit + 1));
    std::memset(attrs, 0, sizeof(TokenAttr) * (kRewriteTokenLimit + 1));
    return true;
  }
  ~RewriteBuffers() {
    utHeapFree(input);
    utHeapFree(tokens);
    utHeapFree(attrs);
  }
};

bool endsWithFinalPeriod(const std::string& text) {
  return text.size() >= 3 && text.compare(text.size() - 3, 3, kFinalPeriod) == 0;
}

bool sameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A string token as it was written: in double quotes (a quote inside
// doubled, as the scanner reads it back), with its translation and
// justification attributes.
void writeString(std::string& out, const SourceToken& token) {
  out += '"';
  for (const char* c = token.text ? token.text : ""; *c; ++c) {
    if (*c == '"') out += '"';
    out += *c;
  }
  out += '"';
  if (token.code == kTokUntranslatable) {
    out += ":U";
    return;
  }
  static constexpr const char* kJustifyLetters[] = {nullptr, ":L", ":R", ":C", ":T", ":T"};
  const uint16_t justify = token.attr ? static_cast<uint16_t>((token.attr->flags & kAttrJustifyMask) >> 1) : 0;
  if (justify == 0 || justify > 5) return;
  out += kJustifyLetters[justify];
  out += std::to_string(token.attr->storedLength);
}

}  // namespace

const char* cmpRewriteValidation(const char* text, const char* oldName, const char* newName, const char* qualifier) {
  std::string source = text ? text : "";
  if (!endsWithFinalPeriod(source)) source += kFinalPeriod;
  SourceFrame* frame = cmpsrcPushText(source.c_str(), false);
  auto popFrame = [frame] {
    if (cmpsrcTop() == frame) cmpsrcPop();
  };
  RewriteBuffers buffers;
  if (!buffers.allocate()) {
    popFrame();
    msgn(kMsgRewriteNoRoom);
    return nullptr;
  }
  TokenRecord record{buffers.tokens, buffers.attrs, 0};
  cmpScanSource(buffers.input, &record, kRewriteTokenLimit, kRewriteInputCapacity);
  popFrame();
  // The tokens before the final period.
  int count = record.count;
  if (count > 0 && record.tokens[count - 1].code == kTokPeriod) --count;
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = sameName(record.tokens[i].text, oldName);
  if (!found) return nullptr;

  std::string out;
  for (int i = 0; i < count; ++i) {
    const SourceToken& token = record.tokens[i];
    if (token.code == kTokPeriod) {
      // Joined on both sides: a period before a blank would end the
      // expression.
      if (!out.empty() && out.back() == ' ') out.pop_back();
      out += '.';
      continue;
    }
    if (token.code == kTokString || token.code == kTokUntranslatable) {
      writeString(out, token);
    } else if (sameName(token.text, oldName)) {
      const bool otherQualifier = i >= 2 && record.tokens[i - 1].code == kTokPeriod &&
                                  !sameName(record.tokens[i - 2].text, qualifier);
      out += otherQualifier ? token.text : newName;
    } else {
      out += token.text ? token.text : "";
    }
    out += ' ';
  }
  if (!out.empty()) out.pop_back();
  auto* copy = static_cast<char*>(sessAllocCompile(out.size() + 1));
  std::memcpy(copy, out.c_str(), out.size() + 1);
  return copy;
}
