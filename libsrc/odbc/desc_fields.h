// Descriptor fields: one reader and one writer of every header and record
// field, shared by SQLGetDescField/SQLSetDescField, SQLColAttribute(s),
// SQLGetDescRec/SQLSetDescRec and SQLCopyDesc.
//
// Several descriptors are views: an IRD answers from the statement's result
// columns, an IPD from the described parameters (else its own records). The
// ARD and APD records are the column and parameter bindings themselves, so
// writing one of their fields changes the binding; writing a data pointer
// binds through SQLBindCol's or SQLBindParameter's path.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "odbc/records.h"

// A field's value apart from any buffer: a number, a pointer or UTF-8 text.
using FieldValue = std::variant<int64_t, void*, std::string>;

// How texts travel: UTF-8 bytes, or UTF-16 with lengths in bytes.
enum class TextForm { Narrow, Wide };

// The SQL type an application of the statement's ODBC version sees (the
// datetime types in the numbering of its version).
int16_t Stmt_ReportedType(const Statement* stmt, int32_t sqlType);
// A column's label when it has one, else its name; its nullability.
std::string_view ColumnDesc_Label(const ColumnDesc& c);
int16_t ColumnDesc_Nullable(const ColumnDesc& c);

// "USER" for an application-allocated descriptor, else its kind.
const char* Desc_KindName(const Descriptor* desc);

// Reads one field. 0, SQL_NO_DATA (a record past the count), or -1 with the
// DrvError code pending on the descriptor.
int Desc_ReadField(Descriptor* desc, int record, int field, FieldValue* out);
// Writes one field. 0, or -1 with the code pending on the descriptor (a
// binding refused by a statement leaves its own code on the statement).
int Desc_WriteField(Descriptor* desc, int record, int field, const FieldValue& value);

// The buffer forms of SQLGetDescField/SQLSetDescField: numbers at their
// ODBC widths (pointers and SQLLEN/SQLULEN in 8 bytes), texts cut only
// between characters. 0, 1 (text cut, 01004 pending), SQL_NO_DATA or -1.
int Desc_GetField(Descriptor* desc, int record, int field, SQLPOINTER value,
                  SQLINTEGER bufferLength, SQLINTEGER* stringLength, TextForm form);
int Desc_SetField(Descriptor* desc, int record, int field, SQLPOINTER value, SQLINTEGER length,
                  TextForm form);

// SQLColAttribute (odbc2 false) and SQLColAttributes (odbc2 true): numbers
// go to *number in full, texts to the text buffer (textMax bytes).
SQLRETURN Stmt_ColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                            SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                            SQLLEN* number, bool odbc2, TextForm form);

// SQLCopyDesc: the target's fields from the source's; 0 or -1 with the
// code pending on the target.
int Desc_Copy(Descriptor* source, Descriptor* target);

// Handlers (inside CallODBC).
SQLRETURN Desc_HandleGetField(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                              SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
SQLRETURN Desc_HandleGetFieldW(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                               SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength);
SQLRETURN Desc_HandleSetField(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                              SQLPOINTER value, SQLINTEGER length);
SQLRETURN Desc_HandleSetFieldW(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                               SQLPOINTER value, SQLINTEGER length);
// SQLGetDescRecW counts the name buffer and its length in characters.
SQLRETURN Desc_HandleGetRec(Descriptor* desc, SQLSMALLINT record, SQLCHAR* name,
                            SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                            SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                            SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN Desc_HandleGetRecW(Descriptor* desc, SQLSMALLINT record, SQLWCHAR* name,
                             SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                             SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                             SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN Desc_HandleSetRec(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT type,
                            SQLSMALLINT subType, SQLLEN length, SQLSMALLINT precision,
                            SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                            SQLLEN* indicator);
// The target is looked up in the descriptor map (SQL_INVALID_HANDLE when
// absent); a failure is reported on both descriptors.
SQLRETURN Desc_HandleCopy(Descriptor* source, SQLHDESC target);
