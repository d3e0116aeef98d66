// The message formatter: copies a message text into a line of at most 512
// bytes, expanding its %-directives from a typed argument pack. Every
// expansion stops at the end of the line; a missing or mismatched argument
// prints "?" and the line goes on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "msg_context.h"

namespace {

// Links an open descriptor to the name %n prints after its number; an fd of -1 marks a file that
// is not open.
struct DescriptorName {
  int fd;
  const char* name;
};

// "tty" on standard input and output; the others while their files are open.
std::array<DescriptorName, 11> descriptorNames = {{{0, "tty"},
                                                    {1, "tty"},
                                                    {-1, ".db"},
                                                    {-1, ".bi"},
                                                    {-1, "srt"},
                                                    {-1, "lbi"},
                                                    {-1, "pge"},
                                                    {-1, "trp"},
                                                    {-1, "msg"},
                                                    {-1, ".lg"},
                                                    {-1, "bfc"}}};

constexpr std::string_view kMissing = "?";

// Bounded writer over the caller's buffer, which must hold kMsgLineMax + 1 bytes. It keeps start_
// <= pos_ <= end_, and end_ stops one byte short of the buffer's end so that finish always has
// room for the NUL.
class Line {
 public:
  explicit Line(char* out) : start_(out), pos_(out), end_(out + kMsgLineMax) {}

  void put(std::string_view text) {
    // Text that doesn't fit is cut, not refused: with 510 of the 512 bytes used, a 5-byte text
    // adds 2.
    size_t n = std::min(text.size(), static_cast<size_t>(end_ - pos_));
    std::memcpy(pos_, text.data(), n);
    pos_ += n;
  }
  void put(char c) { put(std::string_view(&c, 1)); }
  void putNumber(long long value) { put(std::to_string(value)); }
  // A text argument up to its NUL or line feed.
  void putText(const char* text) {
    if (text) put(std::string_view(text, std::strcspn(text, "\n")));
  }
  // Pads with blanks to the next multiple of 8, counted from the last line feed that %r put in the
  // line. Column 10 gets 6 blanks and column 8 gets a full 8, so there is a gap wherever the line
  // has room.
  void tab() {
    const char* lineStart = start_;
    for (const char* p = start_; p < pos_; ++p)
      if (*p == '\n') lineStart = p + 1;
    size_t column = static_cast<size_t>(pos_ - lineStart);
    put(std::string(8 - column % 8, ' '));
  }
  char* pos() const { return pos_; }
  char* end() const { return end_; }
  // Takes the position a directive hook returns; the clamp keeps it from moving back over text
  // already written or past the end.
  void moveTo(char* pos) { pos_ = std::clamp(pos, pos_, end_); }
  void finish() { *pos_ = '\0'; }

 private:
  char* start_;
  char* pos_;
  char* end_;
};

// Integer arguments as the directive's width sees them.
void putInteger(Line& line, MsgArgCursor& args, char letter) {
  std::optional<int64_t> value = args.takeInteger();
  if (!value) return line.put(kMissing);
  switch (letter) {
    // These letters keep the low 16 bits as a signed value: 65535 prints as -1 here but as 65535
    // under %i.
    case 'd': case 'b': case 't':
      return line.putNumber(static_cast<int16_t>(*value));
    // Unsigned 32-bit, so -1 prints as 4294967295.
    case 'p':
      return line.putNumber(static_cast<uint32_t>(*value));
    case 'x': case 'X': {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", static_cast<uint32_t>(*value));
      return line.put(hex);
    }
    case 'c':
      return line.put(static_cast<char>(*value));
    default:
      return line.putNumber(static_cast<int32_t>(*value));
  }
}

// Prints the number, then the name of each table entry that holds it, such as "5(msg)".
void putDescriptor(Line& line, MsgArgCursor& args) {
  std::optional<int64_t> value = args.takeInteger();
  if (!value) return line.put(kMissing);
  int fd = static_cast<int16_t>(*value);
  line.putNumber(fd);
  // Closed entries also hold -1, so without this return their names would be printed.
  if (fd == -1) return;
  // Going backwards puts file names ahead of "tty" when a file has been given descriptor 0 or 1.
  for (auto entry = descriptorNames.rbegin(); entry != descriptorNames.rend(); ++entry) {
    if (entry->fd != fd) continue;
    line.put('(');
    line.put(entry->name);
    line.put(')');
  }
}

// Letters that only set flags.
int flagsOf(char letter) {
  switch (letter) {
    case 'B': return kMsgForced | kMsgLogRoute;
    case 'L': return kMsgLogRoute;
    case 'G': return kMsgFatal | kMsgForced | kMsgLogRoute | kMsgAbnormalExit;
    case 'g': return kMsgFatal | kMsgForced | kMsgLogRoute;
    case 'O': return kMsgMarkO;
    case 'W': return kMsgWarning;
    default: return 0;
  }
}

// The hook's default: the letters that take an argument consume it.
char* defaultDirective(char letter, char* out, char*, MsgArgCursor* args) {
  // Consuming the argument keeps the later directives lined up with their own arguments.
  if (std::strchr("CKNk", letter)) (void)args->takeText();
  return out;
}

}  // namespace

void msgSetDescriptorName(const char* name, int fd) {
  // An unknown or null name changes nothing.
  for (DescriptorName& entry : descriptorNames)
    if (name && std::strcmp(entry.name, name) == 0) entry.fd = fd;
}

// Makes one pass over the text, with arguments taken in directive order. It ends at a NUL, a line
// feed or a full line, so directives beyond that point neither take arguments nor set flags.
MsgFormatted msgFormat(char* out, const char* text, MsgArgCursor& args, int errorAtStart) {
  MsgContext& ctx = msgContext();
  Line line(out);
  MsgFormatted result;
  const char* p = text;
  while (*p && *p != '\n' && line.pos() < line.end()) {
    // A "%" that ends the text is printed as it is.
    if (*p != '%' || !p[1] || p[1] == '\n') {
      line.put(*p++);
      continue;
    }
    char letter = p[1];
    p += 2;
    bool known = true;
    switch (letter) {
      case 's': case 'C': case 'F': case 'N': {
        std::optional<const char*> value = args.takeText();
        // A null text prints nothing; only an absent value gives "?".
        value ? line.putText(*value) : line.put(kMissing);
        break;
      }
      case 'i': case 'D': case 'l': case 'd': case 'b': case 't':
      case 'p': case 'x': case 'X': case 'c':
        putInteger(line, args, letter);
        break;
      case 'n': putDescriptor(line, args); break;
      // The caller passes the error number in because reads made since then may have changed
      // errno.
      case 'E': line.putNumber(errorAtStart); break;
      case 'r': line.put('\n'); break;
      case 'T': line.tab(); break;
      case 'K': case 'k': {
        auto hook = ctx.callbacks.directive ? ctx.callbacks.directive : defaultDirective;
        line.moveTo(hook(letter, line.pos(), line.end(), &args));
        break;
      }
      case 'M': result.continuation = true; break;
      default:
        if (int flags = flagsOf(letter)) {
          result.flags |= flags;
          // One digit after %W belongs to the directive and is dropped.
          if (letter == 'W' && *p >= '0' && *p <= '9') ++p;
        } else {
          // An unknown directive is printed unchanged and takes no argument; a "<" behind it stays
          // ordinary text.
          known = false;
          line.put('%');
          line.put(letter);
        }
    }
    // An annotation such as "<name>" after a directive documents it only.
    if (known && *p == '<') {
      // "%s<name>" prints just the argument; without a closing ">" the rest of the text is
      // skipped.
      const char* close = std::strchr(p, '>');
      p = close ? close + 1 : p + std::strlen(p);
    }
  }
  line.finish();
  // A zeroed registration block counts as display disabled, so plain lines are also forced until a
  // block enables it.
  if (!(result.flags & (kMsgForced | kMsgLogRoute)) && ctx.block.displayEnabled == 0)
    result.flags |= kMsgForced;
  return result;
}
