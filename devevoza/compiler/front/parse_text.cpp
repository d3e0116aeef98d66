#include "devevoza/compiler/front/parse_text.h"

#include <cstring>
#include <strings.h>

#include "devevoza/compiler/front/classify.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/heap.h"

namespace {

// The caller's record and input buffer, allocated from the heap.
struct OwnParseBuffers {
  char* input = nullptr;
  SourceToken* tokens = nullptr;
  TokenAttr* attrs = nullptr;

  bool allocate() {
    input = static_cast<char*>(utHeapAlloc(kOwnInputBytes));
    tokens = static_cast<SourceToken*>(utHeapAlloc(sizeof(SourceToken) * (kOwnTokenLimit + 1)));
    attrs = static_cast<TokenAttr*>(utHeapAlloc(sizeof(TokenAttr) * (kOwnTokenLimit + 1)));
    if (input == nullptr || tokens == nullptr || attrs == nullptr) return false;
    std::memset(input, 0, kOwnInputBytes);
    std::memset(tokens, 0, sizeof(SourceToken) * (kOwnTokenLimit + 1));
    std::memset(attrs, 0, sizeof(TokenAttr) * (kOwnTokenLimit + 1));
    return true;
  }
  void release() {
    utHeapFree(input);
    utHeapFree(tokens);
    utHeapFree(attrs);
    *this = OwnParseBuffers{};
  }
};

// Appends a period token after the last text; the input buffer keeps five
// bytes beyond what the scanner may use for it.
void appendPeriodToken(TokenRecord* record) {
  SourceToken& last = record->tokens[record->count - 1];
  char* text = last.text + std::strlen(last.text) + 1;
  text[0] = '.';
  text[1] = 0;
  SourceToken& period = record->tokens[record->count];
  period = SourceToken{};
  period.code = '.';
  period.text = text;
  period.attr = &record->attrs[record->count];
  record->count++;
}

// Gives each "?" (the last token excluded) its 1-based position as its
// parameter ordinal; false after message 3601 when markers are not numbered.
bool numberParameterMarkers(TokenRecord* record, int sqlFlags) {
  for (int i = 0; i + 1 < record->count; ++i) {
    SourceToken& token = record->tokens[i];
    if (std::strcmp(token.text, "?") != 0) continue;
    if ((sqlFlags & kSqlFlagMarkersNumbered) == 0) {
      msgn(kMsgMarkerNotAllowed);
      return false;
    }
    token.sourceNumber = static_cast<int16_t>(i + 1);
  }
  return true;
}

// INSERT INTO ... VALUES parses under the statement root; INSERT INTO ...
// SELECT keeps the root asked for.
int16_t chooseParseRoot(const TokenRecord* record, int16_t rootCode) {
  int16_t root = rootCode != 0 ? rootCode : kRootDataManipulation;
  if (record->count < 2 || record->tokens[0].code != kTokInsert || record->tokens[1].code != kTokInto) return root;
  for (int i = 1; i < record->count; ++i) {
    if (record->tokens[i].code == kTokSelect) return root;
    if (record->tokens[i].code == kTokValues) return kRootStatement;
  }
  return root;
}

bool textIsFor(const SourceToken& token) { return strcasecmp(token.text, "FOR") == 0; }

// The last token to parse: the one before the period or terminator; under
// the data-manipulation root a trailing FOR clause of one or two words is
// left out. The tokens looked at must exist.
int chooseLastToken(const TokenRecord* record, int16_t root) {
  int count = record->count;
  if (root == kRootDataManipulation) {
    if (count >= 5 && textIsFor(record->tokens[count - 4])) return count - 5;
    if (count >= 4 && textIsFor(record->tokens[count - 3])) return count - 4;
  }
  return count - 2;
}

}  // namespace

ParseNode* cmpParseText(const char* text, int16_t rootCode, bool sessionBuffers, char** ownInput,
                        TokenRecord* record, bool allowMarkers) {
  if (sessionBuffers) {
    cmpStopNotBuilt("parsing into the session's statement buffers");
    return nullptr;
  }
  SourceFrame* frame = cmpsrcPushText(text, false);
  OwnParseBuffers own;
  ParseNode* root = nullptr;
  int sqlFlags = cmpScanSettings().sqlCompileFlags;
  if (!own.allocate()) {
    msgn(kMsgNoBufferRoom);
  } else {
    *record = TokenRecord{own.tokens, own.attrs, 0};
    int scanned = cmpScanSource(own.input, record, kOwnTokenLimit, kOwnInputCapacity);
    bool usable = scanned != kScanTextEnded || record->count > 0;
    if (usable && scanned == kScanTextEnded) appendPeriodToken(record);
    if (usable) {
      cmpClassifyTokens(record);
      if ((sqlFlags & kSqlFlagMarkersMayOccur) != 0 && allowMarkers) usable = numberParameterMarkers(record, sqlFlags);
    }
    if (usable) {
      int16_t parseRoot = chooseParseRoot(record, rootCode);
      root = cmpParse(record->tokens, parseRoot, chooseLastToken(record, parseRoot), cmpTreePool());
      if (root == nullptr) sqlSetState((sqlFlags & kSqlFlagSyntax37000) != 0 ? kSqlState37000 : kSqlState42000, 0);
    }
  }
  if (cmpsrcTop() == frame) cmpsrcPop();
  if (root == nullptr) {
    own.release();
    *record = TokenRecord{nullptr, nullptr, 0};
    if (ownInput != nullptr) *ownInput = nullptr;
    return nullptr;
  }
  if (ownInput != nullptr) *ownInput = own.input;
  return root;
}
