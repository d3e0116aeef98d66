// Message output: msgn and msgt and their cursor forms, the rings of the
// recent messages, and the routing of a finished line to the host's
// callbacks (display, message group, sinks) with the fatal end after it.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "devevoza/session/session_exit.h"
#include "devevoza/support/os_io.h"
#include "devevoza/support/runtime_context.h"
#include "msg_context.h"

namespace {

constexpr int kOutputNestingMax = 10;
constexpr int kRouteLog = 0x2000;
// Equals the size of the line arrays in numbered and formatted, so the continuation end lies one
// past the buffer. An ordinary line ends at kMsgLineMax at the latest, so the two cannot be
// confused; change the arrays and this value together.
constexpr size_t kContinuationEnd = kMsgLineMax + 1;

void defaultPrimary(RuntimeContext*, int flags, const char* text, int length, const char* end,
                    int) {
  (void)flags;
  osWriteAll(1, text, static_cast<size_t>(length));
  // Continuation mode hands over an end one past the line buffer.
  char tail = end - text == static_cast<long>(kContinuationEnd) ? ' ' : '\n';
  osWriteAll(1, &tail, 1);
}

// Any non-zero answer counts as shown, so a host without a display callback still gets its lines
// through the primary output.
int defaultDisplay(RuntimeContext*, int, const char*, int, const char*) { return -1; }

const MsgGroup* currentGroup(const MsgContext& ctx) {
  SessionRecord* session = ctx.block.session;
  return session ? static_cast<const MsgGroup*>(session->messageGroup) : nullptr;
}

bool groupCollecting(const MsgContext& ctx) {
  const MsgGroup* group = currentGroup(ctx);
  return group && group->flags != 0;
}

// Counts nested calls of output, which arise when a callback raises a message itself. The
// outputEnd callback runs as the outermost call leaves, after the nested lines are out.
struct DepthCount {
  explicit DepthCount(MsgContext& ctx) : ctx_(ctx) { ++ctx_.depth; }
  ~DepthCount() {
    if (--ctx_.depth == 0 && ctx_.callbacks.outputEnd) ctx_.callbacks.outputEnd();
  }
  MsgContext& ctx_;
};

// The positions name the slot written next and wrap at kMsgRingSize, so the oldest entry is
// overwritten. Nothing is recorded while a group collects.
void record(MsgContext& ctx, int number, const char* text) {
  if (groupCollecting(ctx)) return;
  ctx.numbers[ctx.numberPos] = static_cast<uint16_t>(number);
  ctx.numberPos = (ctx.numberPos + 1) % kMsgRingSize;
  ctx.texts[ctx.textPos] = text;
  ctx.textSet[ctx.textPos] = true;
  ctx.textPos = (ctx.textPos + 1) % kMsgRingSize;
}

// Decides who receives a line. A collecting group takes non-fatal lines in place of the primary
// output; fatal ones pass it by. A line neither shown nor forced goes to nobody here, and
// secondaryDone keeps the secondary sink from getting it twice.
void distribute(MsgContext& ctx, int flags, const char* text, int length, const char* end,
                int number, bool shown, bool secondaryDone) {
  const MsgCallbacks& cb = ctx.callbacks;
  bool wanted = shown || (flags & kMsgForced);
  if (!(flags & kMsgFatal) && groupCollecting(ctx)) {
    if (!wanted) return;
    if (cb.groupLine) cb.groupLine(text, length, number, flags);
    if (!secondaryDone && (currentGroup(ctx)->flags & kMsgGroupAlsoSecondary) && cb.secondary)
      cb.secondary(flags, number, text);
    return;
  }
  if (!wanted) return;
  auto primary = cb.primary ? cb.primary : defaultPrimary;
  auto display = cb.display ? cb.display : defaultDisplay;
  // A host that shows logged lines through its primary output gets them once.
  if (!((flags & kMsgLogRoute) && reinterpret_cast<const void*>(primary) ==
                                      reinterpret_cast<const void*>(display)))
    primary(rtContext, flags, text, length, end, number);
  if (!secondaryDone && cb.secondary) cb.secondary(flags, number, text);
  if (ctx.block.extraUser && cb.extra) cb.extra(ctx.block.extraUser, flags, number, text);
}

void output(MsgContext& ctx, int flags, bool continuation, const char* text, int number) {
  if (flags == kMsgNothing) return;
  if (ctx.noForcedOutput) flags &= ~kMsgForced;
  if ((flags & kMsgWarning) && ctx.suppressWarnings) return;
  DepthCount depth(ctx);
  // Lets 11 nested levels through; at the twelfth the line is dropped, which stops a callback that
  // keeps raising messages from recursing without end. The fatal end below stands outside this
  // test and still happens.
  if (ctx.depth <= kOutputNestingMax + 1) {
    const MsgCallbacks& cb = ctx.callbacks;
    auto display = cb.display ? cb.display : defaultDisplay;
    int length = static_cast<int>(std::strlen(text));
    const char* end = continuation ? text + kContinuationEnd : text + length;
    bool shown = false;
    bool secondaryDone = false;
    if (flags & kMsgLogRoute) {
      shown = display(rtContext, kRouteLog, text, length, end) != 0;
      // A logged line that the display turned down goes to the secondary sink at once, since
      // distribute returns early for a line that is neither shown nor forced.
      if (!shown && cb.secondary) {
        cb.secondary(flags, number, text);
        secondaryDone = true;
      }
    } else if (ctx.block.displayEnabled) {
      if (groupCollecting(ctx)) {
        if (cb.groupLine) cb.groupLine(text, length, number, flags);
      } else {
        shown = display(rtContext, 0, text, length, end) != 0;
      }
    }
    distribute(ctx, flags, text, length, end, number, shown, secondaryDone);
  }
  if (flags & kMsgFatal) {
    if (ctx.callbacks.preExit) ctx.callbacks.preExit(1, 0, 0);
    drexit(flags & kMsgAbnormalExit, kExitError);
  }
}

void numbered(int number, MsgArgCursor& args, int extraFlags) {
  // errno is saved first, because the calls that follow may change it before the formatter gets
  // it.
  int errorAtStart = errno;
  MsgContext& ctx = msgContext();
  char line[kMsgLineMax + 1];
  MsgFormatted formatted = msgReadText(number, line, args, errorAtStart);
  record(ctx, number, line);
  output(ctx, formatted.flags | extraFlags, formatted.continuation, line, number);
}

void formatted(const char* format, MsgArgCursor& args, int extraFlags) {
  int errorAtStart = errno;
  char line[kMsgLineMax + 1];
  MsgFormatted result = msgFormat(line, format ? format : "", args, errorAtStart);
  output(msgContext(), result.flags | extraFlags, result.continuation, line, 0);
}

}  // namespace

void msgn(int number, std::initializer_list<MsgArg> args) {
  msgnPack(number, MsgArgs(args.begin(), args.size()));
}
void msgnPack(int number, MsgArgs args) {
  MsgArgCursor cursor(args);
  numbered(number, cursor, 0);
}
void msgt(const char* format, std::initializer_list<MsgArg> args) {
  msgtPack(format, MsgArgs(args.begin(), args.size()));
}
void msgtPack(const char* format, MsgArgs args) {
  MsgArgCursor cursor(args);
  formatted(format, cursor, 0);
}

void msgnV(void*, int number, MsgArgCursor& args) { numbered(number, args, 0); }
void msgtV(void*, const char* format, MsgArgCursor& args) { formatted(format, args, 0); }
void msgtVx(void*, const char* format, MsgArgCursor& args) { formatted(format, args, kMsgFromDsm); }

int msgDsmCallback(void* dsm, int kind, int, int number, MsgArgCursor& args) {
  if (kind == 1) {
    msgnV(dsm, number, args);
    return 0;
  }
  // For text kinds the format is the first argument in the cursor and has to be taken off before
  // the rest serve as its arguments. No text gives null, which formatted turns into an empty
  // format.
  const char* format = args.takeText().value_or(nullptr);
  kind == 2 ? msgtV(dsm, format, args) : msgtVx(dsm, format, args);
  return 0;
}

void msgnDsm(int number, std::initializer_list<MsgArg> args) {
  MsgArgCursor cursor(MsgArgs(args.begin(), args.size()));
  msgnV(nullptr, number, cursor);
}

// Writes into the caller's buffer, which needs the kMsgLineMax + 1 bytes that numbered uses, and
// returns the address of the closing NUL so that more text can follow.
char* msgnText(RuntimeContext*, int number, char* out, std::initializer_list<MsgArg> args) {
  MsgArgCursor cursor(MsgArgs(args.begin(), args.size()));
  msgReadText(number, out, cursor, errno);
  return out + std::strlen(out);
}

// Takes a finished line past the formatting, the warning filter and the fatal end of output: even
// with kMsgFatal set it returns to its caller.
void msgOutputLine(int number, const char* text, int flags) {
  MsgContext& ctx = msgContext();
  flags |= kMsgForced;
  if (groupCollecting(ctx)) {
    const MsgCallbacks& cb = ctx.callbacks;
    int length = static_cast<int>(std::strlen(text));
    if (cb.groupLine) cb.groupLine(text, length, number, flags);
    if ((currentGroup(ctx)->flags & kMsgGroupAlsoSecondary) && cb.secondary)
      cb.secondary(flags, number, text);
    return;
  }
  if (number != 0) record(ctx, number, text);
  distribute(ctx, flags, text, static_cast<int>(std::strlen(text)), text + std::strlen(text),
             number, true, false);
}

// k counts back from the slot written next: 1 is the newest, 2 the one before. Both 0 and
// kMsgRingSize reach the slot due to be overwritten, the oldest once the ring is full. With
// numberPos 0, k = 1 gives slot kMsgRingSize - 1.
int msgRecentNumber(int k) {
  if (k < 0 || k > kMsgRingSize) return 0;
  const MsgContext& ctx = msgContext();
  return ctx.numbers[(ctx.numberPos - k % kMsgRingSize + kMsgRingSize) % kMsgRingSize];
}

const char* msgRecentText(int k) {
  if (k < 0 || k > kMsgRingSize) return nullptr;
  const MsgContext& ctx = msgContext();
  int slot = (ctx.textPos - k % kMsgRingSize + kMsgRingSize) % kMsgRingSize;
  return ctx.textSet[slot] ? ctx.texts[slot].c_str() : nullptr;
}
