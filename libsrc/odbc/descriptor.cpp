/*
 * Manages a descriptor's life and header fields: allocation, growing and cutting its record list,
 * attaching it to statements and freeing it. Some header values are held twice, in the descriptor
 * and in the statements using it. Attaching through Stmt_ApplyARD or Stmt_ApplyAPD copies them to
 * the statement, and Desc_SetHeaderField pushes later changes to the users that Desc_Users finds.
 * Reads take the statement's value where an implicit descriptor has an owner. Freeing first moves
 * users back to their implicit descriptors, so no statement is left pointing at deleted memory.
 */
#include "odbc/descriptor.h"

#include <cstring>
#include <mutex>
#include <new>

#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/statement.h"
#include "odbc/stmt_attr.h"
#include "odbc/stmt_options.h"

namespace {

constexpr int kFieldOutOfRange = 26;  // S1091 Descriptor type out of range

bool is_implementation(const Descriptor* d) { return !Desc_IsApplication(d); }

// Leaves the code pending and yields -1, so a caller can report and return in one expression.
int fail(Descriptor* desc, int code) {
  desc->diag.pendingError = code;
  return -1;
}

}  // namespace

// A descriptor records either its statement or its connection, not both: conn is dropped when stmt
// is given. Desc_Users relies on this to decide where to search.
Descriptor* Desc_Alloc(int16_t kind, int16_t allocType, Statement* stmt, Connection* conn) {
  auto* d = new Descriptor;
  d->kind = kind;
  d->allocType = allocType;
  d->statement = stmt;
  d->connection = stmt ? nullptr : conn;
  return d;
}

// Appends records until the count reaches n and does nothing when it is already there. Returns the
// error code without making it pending, which is left to the caller; records added before a failed
// allocation stay.
int Desc_Grow(Descriptor* desc, int n) {
  try {
    while (Desc_Count(desc) < n) {
      DescRecord& r = desc->records.emplace_back();
      if (Desc_IsApplication(desc)) r.conciseType = r.type = SQL_C_DEFAULT;
      if (desc->kind == DESC_IPD) r.parameterType = SQL_PARAM_INPUT;
    }
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
  return 0;
}

void Desc_Truncate(Descriptor* desc, int n) {
  if (n < 0) n = 0;
  // The vector holds one entry more than the count, so n = 2 keeps indexes 0 to 2. The test keeps
  // resize from ever adding records here.
  if (Desc_Count(desc) > n) desc->records.resize(static_cast<size_t>(n) + 1);
}

// Returns the error code itself, not -1, and also leaves it pending on the statement. The new ARD
// is already attached when the size is applied, and stays attached if that fails.
int Stmt_ApplyARD(Statement* stmt, Descriptor* ard) {
  stmt->ard = ard;
  stmt->bindType = static_cast<SQLULEN>(ard->bindType);
  int rc = Stmt_SetRowArraySize(stmt, ard->arraySize);
  if (rc < 0) return stmt->diag.pendingError = DRVERR_GENERAL;
  return 0;
}

int Stmt_ApplyAPD(Statement* stmt, Descriptor* apd) {
  stmt->apd = apd;
  stmt->paramsetSize = apd->arraySize;
  // Gives each parameter record of the APD a counterpart in the IPD. The IPD is only grown, so
  // extra records it already has remain.
  if (int rc = Desc_Grow(stmt->ipd, Desc_Count(apd)); rc != 0)
    return stmt->diag.pendingError = DRVERR_GENERAL;
  return 0;
}

// Compares only the ard and apd pointers, so an IRD or IPD yields an empty list. A statement using
// the descriptor in both roles is listed once.
std::vector<Statement*> Desc_Users(const Descriptor* desc) {
  std::vector<Statement*> users;
  auto uses = [desc](const Statement* s) { return s->ard == desc || s->apd == desc; };
  if (desc->statement) {
    if (uses(desc->statement)) users.push_back(desc->statement);
  } else if (desc->connection) {
    for (Statement* s = desc->connection->statements; s; s = s->next)
      if (uses(s)) users.push_back(s);
  }
  return users;
}

void Desc_Free(Descriptor* desc) {
  if (desc->allocType == DESC_ALLOC_USER && desc->connection) {
    for (Statement* s = desc->connection->statements; s; s = s->next) {
      if (s->ard == desc) Stmt_ApplyARD(s, s->implicitArd);
      if (s->apd == desc) Stmt_ApplyAPD(s, s->implicitApd);
    }
  }
  {
    // The handle leaves the map before the memory is released, so a lookup can't return a deleted
    // descriptor.
    OdbcLayer& layer = odbc_layer();
    std::lock_guard global(layer.globalHandleLock);
    if (desc->handle) HM_Remove(&layer.descriptors, desc->handle);
    desc->signature = SIGNATURE_FREED;
  }
  delete desc;
}

void Conn_FreeDescriptors(Connection* conn) {
  OdbcLayer& layer = odbc_layer();
  for (uint32_t handle : HM_Handles(&layer.descriptors)) {
    Descriptor* desc;
    {
      std::lock_guard global(layer.globalHandleLock);
      desc = static_cast<Descriptor*>(HM_Lookup(&layer.descriptors, handle));
      // The handle list was taken before this lock, so an entry may be gone by now. The lock's
      // scope ends before Desc_Free, which takes the same lock itself.
      if (!desc || desc->signature != SIGNATURE_DESCRIPTOR || desc->connection != conn ||
          desc->allocType != DESC_ALLOC_USER)
        continue;
    }
    Desc_Free(desc);
  }
}

// Has the same cases as the switches in Desc_ReadHeaderField and Desc_SetHeaderField; a new header
// field must be added to all three.
bool Desc_IsHeaderField(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ALLOC_TYPE:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_COUNT:
    case SQL_DESC_ROWS_PROCESSED_PTR:
      return true;
    default:
      return false;
  }
}

int Desc_ReadHeaderField(Descriptor* desc, SQLSMALLINT field, FieldValue* out) {
  Statement* owner = desc->statement;
  auto number = [out](int64_t v) { return *out = v, 0; };
  auto pointer = [out](const void* p) { return *out = const_cast<void*>(p), 0; };
  switch (field) {
    case SQL_DESC_ALLOC_TYPE:
      return number(desc->allocType);
    case SQL_DESC_ARRAY_SIZE: {
      if (!Desc_IsApplication(desc)) return fail(desc, kFieldOutOfRange);
      SQLULEN size = desc->arraySize;
      // The owning statement's paramsetSize takes precedence for an implicit APD; an
      // application-allocated descriptor has no owner and answers from its own field.
      if (owner && desc->kind == DESC_APD) size = owner->paramsetSize;
      return number(static_cast<int64_t>(size));
    }
    case SQL_DESC_ARRAY_STATUS_PTR:
      return pointer(desc->arrayStatusPtr);
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!Desc_IsApplication(desc)) return fail(desc, kFieldOutOfRange);
      return pointer(desc->bindOffsetPtr);
    case SQL_DESC_BIND_TYPE: {
      if (!Desc_IsApplication(desc)) return fail(desc, kFieldOutOfRange);
      SQLINTEGER type = desc->bindType;
      if (owner && desc->kind == DESC_ARD) type = static_cast<SQLINTEGER>(owner->bindType);
      return number(type);
    }
    case SQL_DESC_COUNT: {
      if (desc->kind == DESC_IRD && owner) {
        int16_t count = 0;
        // The failure is pending on the statement, so its code is copied to the descriptor the
        // caller asked.
        if (Stmt_NumResultCols(owner, &count) != 0) return fail(desc, owner->diag.pendingError);
        return number(count);
      }
      return number(Desc_Count(desc));
    }
    case SQL_DESC_ROWS_PROCESSED_PTR: {
      if (!is_implementation(desc)) return fail(desc, kFieldOutOfRange);
      const void* p = desc->rowsProcessedPtr;
      if (owner && desc->kind == DESC_IRD) p = owner->rowsFetchedPtr;
      if (owner && desc->kind == DESC_IPD) p = owner->paramsProcessedPtr;
      return pointer(p);
    }
    default:
      return fail(desc, kFieldOutOfRange);
  }
}

int Desc_SetHeaderField(Descriptor* desc, SQLSMALLINT field, SQLPOINTER value) {
  // The value arrives in the pointer itself. A negative number becomes a huge unsigned one, so -1
  // as a count or bind type fails the upper limit checks below.
  auto number = reinterpret_cast<uintptr_t>(value);
  switch (field) {
    case SQL_DESC_ALLOC_TYPE:
      return fail(desc, kFieldOutOfRange);
    case SQL_DESC_ARRAY_SIZE: {
      if (!Desc_IsApplication(desc)) return fail(desc, kFieldOutOfRange);
      if (number == 0) return 0;
      int result = 0;
      bool negotiated = false;
      for (Statement* s : Desc_Users(desc)) {
        if (s->ard == desc) {
          // The statement may keep another size (01S02), which it stores
          // here: the descriptor reports what is in force.
          negotiated = true;
          if (Stmt_SetRowArraySize(s, number) < 0) result = -1;
        }
        if (s->apd == desc && result == 0) {
          if (Stmt_CheckParamsetSize(s, number) == 0)
            s->paramsetSize = number;
          else
            result = -1;
        }
        // Carries the refusing statement's code over to the descriptor being set.
        if (result < 0) return fail(desc, s->diag.pendingError);
      }
      // Reached with no row-binding user, the size is stored as given; otherwise it would
      // overwrite the size the statement settled on.
      if (!negotiated) desc->arraySize = static_cast<SQLULEN>(number);
      return result;
    }
    case SQL_DESC_ARRAY_STATUS_PTR:
      desc->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return 0;
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!Desc_IsApplication(desc)) return fail(desc, kFieldOutOfRange);
      desc->bindOffsetPtr = static_cast<SQLLEN*>(value);
      return 0;
    case SQL_DESC_BIND_TYPE:
      if (!Desc_IsApplication(desc)) return fail(desc, kFieldOutOfRange);
      if (number > 0x7FFFFFFF) return fail(desc, DRVERR_INVALID_ATTR_VALUE);
      desc->bindType = static_cast<SQLINTEGER>(number);
      // Statements keep their own copy of the bind type from Stmt_ApplyARD, so each one fetching
      // through this descriptor must be updated.
      for (Statement* s : Desc_Users(desc))
        if (s->ard == desc) s->bindType = number;
      return 0;
    case SQL_DESC_COUNT: {
      if (desc->kind == DESC_IRD) return fail(desc, kFieldOutOfRange);
      if (number > INT16_MAX) return fail(desc, DRVERR_INVALID_ATTR_VALUE);
      // 0 releases every record: the columns and parameters they bound are
      // no longer written or read.
      int n = static_cast<int>(number);
      // At most one of the two calls has an effect: going from 5 to 2 cuts three records, going
      // from 2 to 5 appends three.
      if (Desc_Count(desc) > n) Desc_Truncate(desc, n);
      if (int rc = Desc_Grow(desc, n); rc != 0) return fail(desc, rc);
      for (Statement* s : Desc_Users(desc))
        if (s->apd == desc && Desc_Grow(s->ipd, n) != 0) return fail(desc, DRVERR_MEMORY);
      return 0;
    }
    case SQL_DESC_ROWS_PROCESSED_PTR: {
      if (!is_implementation(desc)) return fail(desc, kFieldOutOfRange);
      if (!value) return 0;
      desc->rowsProcessedPtr = static_cast<SQLULEN*>(value);
      // The statement has its own pointer for each role: rows fetched for an IRD, parameters
      // processed for an IPD. Desc_ReadHeaderField reads it back from there.
      if (Statement* s = desc->statement) {
        if (desc->kind == DESC_IRD) s->rowsFetchedPtr = desc->rowsProcessedPtr;
        if (desc->kind == DESC_IPD) s->paramsProcessedPtr = desc->rowsProcessedPtr;
      }
      return 0;
    }
    default:
      return fail(desc, kFieldOutOfRange);
  }
}
