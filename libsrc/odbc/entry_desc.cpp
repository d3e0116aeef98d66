// Entry points of the descriptor functions: fields, records and copies
// (desc_fields).
#include "odbc/desc_fields.h"
#include "odbc/entry.h"

namespace {

// Each descriptor constant ties a function name and a printf-style argument format to the handler
// that does the work. The first template argument is the record type the handler receives, and the
// rest are the entry point's remaining arguments in order. Here the record is the source
// descriptor. The target stays a raw SQLHDESC, so Desc_HandleCopy has to resolve that handle
// itself.
constexpr ApiDesc<Descriptor, SQLHDESC> apiCopyDesc{
    {"CopyDesc", "TargetDescHandle=%lX", true, ApiKind::Descriptor}, &Desc_HandleCopy};
// Nine arguments follow the handle, and the format has nine conversions in the same order, so a
// change to one list needs the same change in the other. The three pointers are the application's
// own data, length and indicator addresses. No argument is text, which is why this function has no
// W twin.
constexpr ApiDesc<Descriptor, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT,
                  SQLSMALLINT, SQLPOINTER, SQLLEN*, SQLLEN*>
    apiSetDescRec{{"SetDescRec",
                   "RecNumber=%d\nType=%d SubType=%d Length=%d Precision=%d Scale=%d\nDataPtr=%lX "
                   "StringLengthPtr=%lX IndicatorPtr=%lX",
                   true, ApiKind::Descriptor},
                  &Desc_HandleSetRec};
// ValuePtr is untyped because the field identifier decides whether the result is text or a number.
// The type list therefore cannot show a character width, and the narrow and wide forms differ only
// in name and handler.
constexpr ApiDesc<Descriptor, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*>
    apiGetDescField{
        {"GetDescField",
         "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX BufferLength=%d StringLengthPtr=%lX", true,
         ApiKind::Descriptor},
        &Desc_HandleGetField};
// Everything after RecNumber is an output except BufferLength, which limits what is written to
// Name.
constexpr ApiDesc<Descriptor, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                  SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*>
    apiGetDescRec{{"GetDescRec",
                   "RecNumber=%d\nName=%lX BufferLength=%d StringLengthPtr=%lX\nTypePtr=%lX "
                   "SubTypePtr=%lX LengthPtr=%lX\nPrecisionPtr=%lX ScalePtr=%lX NullablePtr=%lX",
                   true, ApiKind::Descriptor},
                  &Desc_HandleGetRec};
// This takes one pointer fewer than the get form: the length is an input passed by value, and
// nothing is reported back through it.
constexpr ApiDesc<Descriptor, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER> apiSetDescField{
    {"SetDescField", "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX StringLength=%d", true,
     ApiKind::Descriptor},
    &Desc_HandleSetField};
// The argument types equal those of apiGetDescField, so the compiler would accept either handler
// here. Only Desc_HandleGetFieldW makes the call wide.
constexpr ApiDesc<Descriptor, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*>
    apiGetDescFieldW{
        {"GetDescFieldW",
         "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX BufferLength=%d StringLengthPtr=%lX", true,
         ApiKind::Descriptor},
        &Desc_HandleGetFieldW};
// Unlike the field functions, the name buffer is typed, as SQLWCHAR*, so the type list itself
// tells this constant from apiGetDescRec.
constexpr ApiDesc<Descriptor, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                  SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*>
    apiGetDescRecW{{"GetDescRecW",
                    "RecNumber=%d\nName=%lX BufferLength=%d StringLengthPtr=%lX\nTypePtr=%lX "
                    "SubTypePtr=%lX LengthPtr=%lX\nPrecisionPtr=%lX ScalePtr=%lX NullablePtr=%lX",
                    true, ApiKind::Descriptor},
                   &Desc_HandleGetRecW};
// As with the get form, the handler is the only thing that marks text in ValuePtr as wide, since
// the types match apiSetDescField exactly.
constexpr ApiDesc<Descriptor, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER> apiSetDescFieldW{
    {"SetDescFieldW", "RecNumber=%d FieldIdentifier=%d\nValuePtr=%lX StringLength=%d", true,
     ApiKind::Descriptor},
    &Desc_HandleSetFieldW};

}  // namespace

// The source handle takes the handle position and the target follows as a plain argument. Swapping
// them would still compile, because both have the same type, but would copy in the opposite
// direction.
KV_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  return CallODBC(apiCopyDesc, SourceDescHandle, TargetDescHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                          SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                                          SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data,
                                          SQLLEN* StringLength, SQLLEN* Indicator) {
  return CallODBC(apiSetDescRec, DescriptorHandle, RecNumber, Type, SubType, Length, Precision,
                  Scale, Data, StringLength, Indicator);
}

// The handle goes first and the others follow in the order of the constant's type list. RecNumber
// and FieldIdentifier are both SQLSMALLINT, so exchanging them would go unnoticed by the compiler.
KV_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                            SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return CallODBC(apiGetDescField, DescriptorHandle, RecNumber, FieldIdentifier, Value,
                  BufferLength, StringLength);
}

KV_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                          SQLCHAR* Name, SQLSMALLINT BufferLength,
                                          SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                          SQLSMALLINT* SubType, SQLLEN* Length,
                                          SQLSMALLINT* Precision, SQLSMALLINT* Scale,
                                          SQLSMALLINT* Nullable) {
  return CallODBC(apiGetDescRec, DescriptorHandle, RecNumber, Name, BufferLength, StringLength,
                  Type, SubType, Length, Precision, Scale, Nullable);
}

// BufferLength is an input here, the length of the value being set, and the trace format
// accordingly calls it StringLength.
KV_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                            SQLINTEGER BufferLength) {
  return CallODBC(apiSetDescField, DescriptorHandle, RecNumber, FieldIdentifier, Value,
                  BufferLength);
}

KV_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC hdesc, SQLSMALLINT iRecord,
                                             SQLSMALLINT iField, SQLPOINTER rgbValue,
                                             SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return CallODBC(apiGetDescFieldW, hdesc, iRecord, iField, rgbValue, cbValueMax, pcbValue);
}

// The seven output pointers go through unchecked at this level, so any handling of a null one
// belongs to Desc_HandleGetRecW.
KV_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLWCHAR* szName,
                                           SQLSMALLINT cbNameMax, SQLSMALLINT* pcbName,
                                           SQLSMALLINT* pfType, SQLSMALLINT* pfSubType,
                                           SQLLEN* pLength, SQLSMALLINT* pPrecision,
                                           SQLSMALLINT* pScale, SQLSMALLINT* pNullable) {
  return CallODBC(apiGetDescRecW, hdesc, iRecord, szName, cbNameMax, pcbName, pfType, pfSubType,
                  pLength, pPrecision, pScale, pNullable);
}

KV_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                             SQLINTEGER BufferLength) {
  return CallODBC(apiSetDescFieldW, DescriptorHandle, RecNumber, FieldIdentifier, Value,
                  BufferLength);
}
