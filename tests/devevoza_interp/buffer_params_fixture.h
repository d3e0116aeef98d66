// Builder-made buffer parameters: a procedure's BUFFER formals with their
// slots in its buffer table.
#pragma once

#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/segment_lists.h"
#include "tests/devevoza/support/procedure_builder.h"

namespace dvztest {

// A buffer formal of the procedure being built: its slot's definition
// (no buffer of its own) on `table`, and the parameter naming it.
struct BufferFormalSpec {
  const char* parameter;
  const char* table;
};

// Declares the procedure's buffer parameters in order, and its kind.
inline void declareBufferParams(rcb::Proc& proc, const std::vector<BufferFormalSpec>& formals, uint8_t kind = 0) {
  SegHandle tableChain = 0, paramChain = 0;
  TableEntry* lastEntry = nullptr;
  ParamRecord* lastFormal = nullptr;
  for (const BufferFormalSpec& spec : formals) {
    auto* entry = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
    entry->name = entry->schemaName = rcTextHandle(rcTextAdd(nullptr, spec.table));
    entry->flags = 0x400;
    auto* formal = rcb::detail::place<ParamRecord>(sizeof(ParamRecord), rcInitValAlloc);
    formal->mode = kModeBuffer;
    formal->kind = static_cast<int16_t>(rcTextHandle(rcTextAdd(nullptr, spec.parameter)));
    formal->variable = rcInitValHandle(entry);
    if (lastEntry) lastEntry->next = rcInitValHandle(entry);
    else tableChain = rcInitValHandle(entry);
    if (lastFormal) lastFormal->next = rcInitValHandle(formal);
    else paramChain = rcInitValHandle(formal);
    lastEntry = entry;
    lastFormal = formal;
  }
  // The segment may have moved while it grew: the header is taken last.
  ProcedureHeader& header = proc.header();
  header.tableChain = tableChain;
  header.paramChain = paramChain;
  header.tableCount = static_cast<int16_t>(formals.size());
  header.defineFlags = kind;
}

}  // namespace dvztest
