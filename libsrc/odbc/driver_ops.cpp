/*
 * Gives access to the back-end table by slot number and fills it with stubs. The indexed functions
 * copy raw pointers by offset, while the fills expand KV_DRIVER_OPS so that each stub has its
 * slot's exact signature.
 */
#include "odbc/driver_ops.h"

#include <cstring>

#include "odbc/error_table.h"

namespace {

// An operation of type Op that answers Code whatever its arguments.
template <typename Op, int Code>
struct FixedAnswer;
template <typename... Args, int Code>
struct FixedAnswer<int (*)(Args...), Code> {
  // Output arguments stay unwritten, so callers must test the code first.
  static int call(Args...) { return Code; }
};

template <int Code, typename Op>
void fill(Op& op, bool only_empty) {
  if (!only_empty || op == nullptr) op = &FixedAnswer<Op, Code>::call;
}

// Indexed by list position, which the header's offset asserts tie to the slot number.
const char* const kSlotNames[DRIVER_OPS_SLOTS] = {
#define KV_DRIVER_OP_NAME(slot, name, params) #name,
    KV_DRIVER_OPS(KV_DRIVER_OP_NAME)
#undef KV_DRIVER_OP_NAME
};

bool valid_slot(int slot) { return slot >= 0 && slot < DRIVER_OPS_SLOTS; }

}  // namespace

DriverOpAny DriverOps_Slot(const DriverOps& ops, int slot) {
  // Stays null for a slot outside 0-65; with 8-byte pointers, slot 19 is read at byte 152.
  DriverOpAny op = nullptr;
  if (valid_slot(slot))
    std::memcpy(&op, reinterpret_cast<const char*>(&ops) + slot * sizeof(void*), sizeof op);
  return op;
}

void DriverOps_SetSlot(DriverOps& ops, int slot, DriverOpAny op) {
  // A null op empties the slot again.
  if (valid_slot(slot))
    std::memcpy(reinterpret_cast<char*>(&ops) + slot * sizeof(void*), &op, sizeof op);
}

const char* DriverOps_SlotName(int slot) { return valid_slot(slot) ? kSlotNames[slot] : "?"; }

void DriverOps_FillEmpty(DriverOps& ops) {
#define KV_DRIVER_OP_FILL(slot, name, params) fill<DRVERR_NOT_CAPABLE>(ops.name, true);
  KV_DRIVER_OPS(KV_DRIVER_OP_FILL)
#undef KV_DRIVER_OP_FILL
}

void DriverOps_FillUnsupported(DriverOps& ops) {
#define KV_DRIVER_OP_FILL(slot, name, params) fill<DRVERR_NOT_SUPPORTED>(ops.name, false);
  KV_DRIVER_OPS(KV_DRIVER_OP_FILL)
#undef KV_DRIVER_OP_FILL
}
