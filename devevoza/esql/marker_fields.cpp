// The type a marker takes from a column: the field reference's record as
// the compiler's name resolution leaves it.
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/esql/markers.h"

int esqlMarkerFieldType(ParseNode* reference, int* dataType, int* decimals) {
  // An INSERT's column list names each column in the table slot of its
  // reference: a copy with the name in the field slot resolves as a column.
  if (reference->count > kRefTable && !reference->children[kRefField] && reference->children[kRefTable]) {
    ParseNode* column = cmpNewNode(reference->count, kNodeFieldReference);
    column->children[kRefField] = reference->children[kRefTable];
    reference = column;
  }
  FieldRefRecord* record = cmpFieldRefRecord(reference);
  if (!record && smidnm(reference, nullptr, 1) == 0) record = cmpFieldRefRecord(reference);
  if (!record) return -1;
  *dataType = record->dataType;
  *decimals = record->decimals;
  return 0;
}
