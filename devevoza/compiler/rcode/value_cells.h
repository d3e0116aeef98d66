// The compiler's window on value cells: initial values compiled into cells,
// and cells stored into a template record of the stored record format.
// Kept apart from the r-code layouts because the value cells' data-type
// names and the contract's are declared twice.
#pragma once

#include <cstddef>
#include <cstdint>

struct ValueCell;

// The initial value of a variable of the type as a compile-arena cell, or
// null when the conversion refuses the text (its message given). A text
// taken as written is stored unchanged, else it is parsed with the format.
ValueCell* cmpInitialCell(int type, const char* text, bool asWritten, const char* parseFormat);
// The stored size of a cell.
size_t cmpCellSize(const ValueCell* cell);
// Stores the cell into field `position` (element `element`, 0 for a scalar)
// of a record image: the record format's status.
int cmpTemplateField(uint8_t* record, int capacity, int* size, int position, int element, ValueCell* cell);
