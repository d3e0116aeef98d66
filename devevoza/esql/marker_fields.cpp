// The type a marker takes from a column: the field reference's record as
// the compiler's name resolution leaves it.
#include "devevoza/compiler/front/scanner.h"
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

int esqlMarkerToVariable(ParseNode* marker) {
  while (marker && isInteriorNode(marker) && marker->count == 1 && marker->children[0]) marker = marker->children[0];
  // Only a marker standing as a two-child node can become a reference.
  if (!marker || !isInteriorNode(marker) || marker->count != 2 || !marker->children[kRefField] ||
      isInteriorNode(marker->children[kRefField]))
    return 0;
  marker->code = kNodeFieldReference;
  marker->children[kRefRecord] = nullptr;
  marker->children[kRefField]->code = kTokWord;
  return smidnm(marker, nullptr, 1) == 0 ? 0 : -1;
}
