// The message file: opening it as an installation file, its header, and
// reading a message's chain of 81-byte records with positioned reads. A
// read failure or a corrupt chain becomes the message text itself, so a
// damaged file still gives a line and never a crash.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "devevoza/session/session_exit.h"
#include "devevoza/support/path_search.h"
#include "msg_context.h"

namespace {

constexpr size_t kRecordSize = 81;
constexpr size_t kHeaderBytes = 29;
constexpr size_t kChainDigits = 6;
constexpr size_t kRecordBufferRoom = 400;  // text of a whole message
constexpr int kReaderNestingMax = 10;
constexpr int kHangupMessage = 562;

// True when a record's last byte continues the message in another record.
bool continued(const char* record) { return record[80] != '\0' && record[80] != '\n'; }

// The six-digit number of the next record, 0 when the digits are not six
// decimal digits.
long chainNumber(const char* record) {
  long number = 0;
  for (size_t i = 0; i < kChainDigits; ++i) {
    if (record[i] < '0' || record[i] > '9') return 0;
    number = number * 10 + (record[i] - '0');
  }
  return number;
}

// A positioned read that reports nothing: reporting a failure would be a
// message, read from this same file.
bool readRecord(int fd, long n, char* into) {
  return ::pread(fd, into, kRecordSize, static_cast<off_t>(n) * kRecordSize) ==
         static_cast<ssize_t>(kRecordSize);
}

int headerVersion(const unsigned char* header) {
  if (header[4] != 0) {
    int version = 0;
    for (size_t i = 4; i < 9 && header[i] >= '0' && header[i] <= '9'; ++i)
      version = version * 10 + (header[i] - '0');
    return version;
  }
  return static_cast<int>((uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                          (uint32_t{header[2]} << 8) | header[3]);
}

// The conversion between two named code pages into *table (null when
// either is not named or no conversion is needed). False when the tables
// have none.
bool findConversion(const std::string& from, const std::string& to, const CpTable** table) {
  *table = nullptr;
  if (from.empty() || to.empty()) return true;
  if (cpFindTable(from.c_str(), to.c_str(), kCpQuiet, table) == 0) return true;
  *table = nullptr;
  return false;
}

// The conversion of the file's texts into the message code page; false
// when the tables have none (the texts then stay unconverted).
bool findFileConversion(MsgContext& ctx) {
  return findConversion(ctx.fileCodePage, ctx.messageCodePage, &ctx.fileConversion);
}

// What one record gives the message: without a conversion its 81 bytes as
// read; with one, its text up to the first NUL converted into at most
// kConvertedRoom bytes. The continuation test still reads the raw record.
constexpr size_t kConvertedRoom = 243;

std::string recordText(const char* record, const CpTable* conversion) {
  if (conversion == nullptr) return std::string(record, kRecordSize);
  char converted[256];
  size_t written = 0;
  cpConvert(converted, kConvertedRoom, record, strnlen(record, kRecordSize), conversion, &written);
  return std::string(converted, written);
}

struct ReaderCount {
  explicit ReaderCount(int& counter) : counter_(counter) { ++counter_; }
  ~ReaderCount() { --counter_; }
  int& counter_;
};

}  // namespace

MsgContext& msgContext() {
  static MsgContext context;
  return context;
}

int rtSetCallbacks(const MsgCallbacks* callbacks, const MsgRegistration* block, int) {
  MsgContext& ctx = msgContext();
  ctx.callbacks = callbacks ? *callbacks : MsgCallbacks{};
  ctx.block = block ? *block : MsgRegistration{};
  return 0;
}

int msgOpen(const char* name) {
  MsgContext& ctx = msgContext();
  int old = ctx.fd;
  if (old < 0) ctx.numberPos = ctx.textPos = 0;
  std::string found;
  int fd = instFileOpen("ZORUZEZ", "zoruzez", name, &found);
  if (fd < 0) {
    bool named = name && *name && *name != '?';
    msgt("msgOpen: unable to open message file: %s", {named ? name : "ZORUZEZ"});
    return old >= 0 ? 0 : 1;
  }
  unsigned char header[kHeaderBytes] = {};
  if (::pread(fd, header, sizeof header, 0) < 0) std::memset(header, 0, sizeof header);
  ctx.version = headerVersion(header);
  ctx.fileCodePage.assign(reinterpret_cast<const char*>(header + 9),
                          strnlen(reinterpret_cast<const char*>(header + 9), 20));
  const bool converts = findFileConversion(ctx);
  ctx.fd = fd;
  msgSetDescriptorName("msg", fd);
  if (ctx.block.msgnCell) *ctx.block.msgnCell = &msgn;
  if (old >= 0) ::close(old);
  ctx.path = found;
  // Reported once the file is in place: the report is itself read from it.
  if (!converts) msgn(kMsgNoConversion, {"ZORUZEZ"});
  if (ctx.version != kMsgFileVersion)
    msgn(kMsgWrongVersion, {name ? name : found.c_str(), ctx.version, kMsgFileVersion});
  return 0;
}

void msgClose() {
  MsgContext& ctx = msgContext();
  if (ctx.fd >= 0) ::close(ctx.fd);
  ctx.fd = -1;
  msgSetDescriptorName("msg", -1);
  ctx.path.clear();
  for (std::string& text : ctx.texts) std::string().swap(text);
  ctx.textSet.fill(false);
}

const char* msgCtxText(int kind) { return kind == 1 ? msgContext().path.c_str() : ""; }

int msgSetOption(int option, const void* value) {
  MsgContext& ctx = msgContext();
  const char* text = static_cast<const char*>(value);
  switch (option) {
    case 1:
      if (msgOpen(text ? text + 8 : nullptr) == 0 && ctx.callbacks.reopened) ctx.callbacks.reopened();
      return 0;
    case 2: ctx.suppressWarnings = text ? *text : 0; return 0;
    case 3: ctx.noForcedOutput = text ? *text : 0; return 0;
    case 4:
      ctx.messageCodePage = text ? text : "";
      if (!findFileConversion(ctx)) msgn(kMsgNoConversion, {"ZORUZEZ"});
      return 0;
    case 5:
      ctx.callbacks.primary = reinterpret_cast<decltype(ctx.callbacks.primary)>(
          const_cast<void*>(value));
      return 0;
    case 6: {
      ctx.displayCodePage = text ? text : "";
      const CpTable* display = nullptr;
      if (!ctx.fileCodePage.empty() && !findConversion(ctx.messageCodePage, ctx.displayCodePage, &display))
        msgn(kMsgNoConversion, {".lg"});
      return 0;
    }
    default: return -1;
  }
}

MsgFormatted msgReadText(int number, char* out, MsgArgCursor& args, int errorAtStart) {
  MsgContext& ctx = msgContext();
  ReaderCount count(ctx.readers);
  if (ctx.readers > kReaderNestingMax + 1) {
    std::strcpy(out, "rcurctr overflow reading zoruzez file.");
    return {kMsgFatal | kMsgLogRoute, false};
  }
  if (ctx.fd < 0 && (ctx.readers > 1 || msgOpen(nullptr) != 0 || ctx.fd < 0)) {
    drexit(0, kExitError);
    out[0] = '\0';
    return {kMsgNothing, false};
  }
  const std::string n = std::to_string(number);
  const CpTable* conversion = ctx.fileConversion;
  char record[kRecordSize + 1] = {};  // the raw record, for the continuation test
  std::string text;                   // the message text gathered so far
  std::string replaced;               // the text that stands for the message after a fault
  if (!readRecord(ctx.fd, number, record)) {
    if (number == kHangupMessage) {
      msgt("%BHANGUP signal received");
    } else {
      msgt("%Berrno=%d reading zoruzez file, it may have been deleted.", {errno});
      replaced = "%BUnable to format message number " + n;
    }
  }
  while (replaced.empty()) {
    const std::string piece = recordText(record, conversion);
    if (!continued(record)) {
      // The last record's text is bytes 0 to 79; converted, it may be longer.
      if (conversion == nullptr)
        text.append(piece, 0, kRecordSize - 1);
      else if (text.size() + piece.size() > kRecordBufferRoom)
        replaced = "Exceeded maximum message size while processing message number " + n;
      else
        text += piece;
      break;
    }
    const long next = piece.size() >= kChainDigits ? chainNumber(piece.data()) : 0;
    if (next == 0) {
      replaced = "%BError formatting message " + n + ".  Message file is corrupt. ";
      break;
    }
    text.append(piece, kChainDigits);
    if (text.size() + kRecordSize > kRecordBufferRoom) {
      replaced = "%BExceeded maximum message size while processing message number " + n + ".";
      break;
    }
    std::memset(record, 0, sizeof record);
    if (!readRecord(ctx.fd, next, record)) {
      if (number == kHangupMessage) {
        msgt("%BHANGUP signal received");
        continue;
      }
      msgt("%BUnable to format message number %i", {number});
      replaced = "%Berrno=%E reading zoruzez file, it may have been deleted.";
    }
  }
  return msgFormat(out, replaced.empty() ? text.c_str() : replaced.c_str(), args, errorAtStart);
}
