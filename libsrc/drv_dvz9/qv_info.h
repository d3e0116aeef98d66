// The SQL-92 back end's information answers (slot 0), option settings
// (slot 1) and type list (slot 23). An OptionId names the level (server,
// connection, statement), the value kind (1 text, 2 32-bit number), the
// class (0x01 back-end items, 0x03 ODBC attributes, 0x04 SQLGetInfo types)
// and the item.
#pragma once

#include <cstdint>
#include <optional>

#include "odbc/driver_ops.h"

// A fixed SQLGetInfo answer of the back end: a number or a text.
struct QvInfoAnswer {
  uint16_t code;
  int32_t number;
  const char* text;  // null for a number
};
// The fixed answer of a SQLGetInfo type; none for the types answered from
// the connection or not answered at all.
std::optional<QvInfoAnswer> QV_InfoAnswer(uint16_t code);

int QV_GetInfo(BackendHandle handle, OptionId option, void* value, int32_t bufferLength,
               int16_t* outLength);
int QV_SetOption(BackendHandle handle, OptionId option, const void* value);
int QV_GetOpTable(BackendHandle connection, TypeTable* table);

// The ceilings of the statement options.
inline constexpr int32_t QV_ROWSET_LIMIT = 100;
inline constexpr int32_t QV_KEYSET_LIMIT = 5000;
