// Value cells in the stored form of a variable record's initial image, and
// variables read back as text: the cell side of the variable-record tests,
// kept apart from the r-code layouts (both name the data types).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RecordBuffer;

namespace dvztest {

// The bytes of a cell of the type holding the value the text gives ("?"
// for the unknown value), as the compile places it in an initial image.
std::vector<uint8_t> varImageCell(uint8_t type, const char* text);
// Variable v (element `index` of an array) of the record as
// "<default text>:<type>", "?:<type>" when unknown, or "error <status>".
std::string varShown(RecordBuffer* record, int v, int index = 0);
// Assigns a text to variable v (converted to its type): the status.
int varAssignText(RecordBuffer* record, int v, int index, const char* text);

}  // namespace dvztest
