/*
 * Hands out a message's arguments in order: each typed take goes through take(), which advances
 * before the kind is checked, so a mismatch and an exhausted pack both come back as nullopt.
 */
#include "devevoza/support/msg_args.h"

const MsgArg* MsgArgCursor::take() {
  if (next_ >= args_.size()) return nullptr;
  return &args_[next_++];
}

std::optional<int64_t> MsgArgCursor::takeInteger() {
  const MsgArg* arg = take();
  if (!arg) return std::nullopt;
  if (arg->kind == MsgArgKind::Signed) return arg->s;
  // A value above INT64_MAX keeps its bits and comes out negative: UINT64_MAX becomes -1.
  if (arg->kind == MsgArgKind::Unsigned) return static_cast<int64_t>(arg->u);
  return std::nullopt;
}

std::optional<double> MsgArgCursor::takeReal() {
  const MsgArg* arg = take();
  if (!arg || arg->kind != MsgArgKind::Real) return std::nullopt;
  return arg->d;
}

std::optional<const char*> MsgArgCursor::takeText() {
  const MsgArg* arg = take();
  if (!arg || arg->kind != MsgArgKind::Text) return std::nullopt;
  return arg->text;
}

std::optional<const void*> MsgArgCursor::takePointer() {
  const MsgArg* arg = take();
  if (!arg) return std::nullopt;
  if (arg->kind == MsgArgKind::Pointer) return arg->pointer;
  if (arg->kind == MsgArgKind::Text) return static_cast<const void*>(arg->text);
  return std::nullopt;
}
