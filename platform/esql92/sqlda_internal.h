// Descriptor-area helpers for the code that fills an area.
#pragma once

#include <cstdint>

#include "platform/esql92/esql92.h"

namespace esql92 {

// True for the types that have an element form.
bool element_size_known(int32_t type);
// Gives entry `index` (from 0) a copy of `name`, or no name for null.
void sqlda_set_name(DVZ_SQLDA* sqlda, uint32_t index, const char* name);

}  // namespace esql92
