// Descriptors: the four a statement owns and the ones an application
// allocates on a connection; their record lists and header fields
// (SQLGetDescField/SQLSetDescField of the header), and associating an
// application descriptor with a statement.
#pragma once

#include <sql.h>

#include <vector>

#include "odbc/desc_fields.h"
#include "odbc/records.h"

// A new descriptor of the kind (DESC_*) with array size 1 and record 0
// only. Throws std::bad_alloc. The caller inserts it into the map.
Descriptor* Desc_Alloc(int16_t kind, int16_t allocType, Statement* stmt, Connection* conn);

// Frees a user-allocated descriptor: every statement of its connection that
// uses it returns to its own ARD or APD; then it leaves the map (under the
// global handle lock) and is released.
void Desc_Free(Descriptor* desc);

// Frees every application descriptor allocated on the connection (its
// statements are gone already). Walks a snapshot of the descriptor map.
void Conn_FreeDescriptors(Connection* conn);

// Appends records up to n (application records start as SQL_C_DEFAULT,
// implementation parameter records as input); 0 or 16.
int Desc_Grow(Descriptor* desc, int n);
// Keeps records 0 to n.
void Desc_Truncate(Descriptor* desc, int n);
// An ARD, an APD or an application-allocated descriptor (which is an ARD).
inline bool Desc_IsApplication(const Descriptor* desc) {
  return desc->kind == DESC_ARD || desc->kind == DESC_APD;
}
inline int Desc_Count(const Descriptor* desc) { return static_cast<int>(desc->records.size()) - 1; }

// The statement now uses the descriptor as its ARD (APD): the statement
// attributes that mirror the header follow it. 0 or a DrvError code.
int Stmt_ApplyARD(Statement* stmt, Descriptor* ard);
int Stmt_ApplyAPD(Statement* stmt, Descriptor* apd);

// The statements using the descriptor as their ARD or APD now.
std::vector<Statement*> Desc_Users(const Descriptor* desc);

// Header fields. 0, or -1 with the DrvError code pending on the descriptor
// (or on the statement when a statement operation refused the value).
int Desc_ReadHeaderField(Descriptor* desc, SQLSMALLINT field, FieldValue* out);
int Desc_SetHeaderField(Descriptor* desc, SQLSMALLINT field, SQLPOINTER value);
bool Desc_IsHeaderField(SQLSMALLINT field);
