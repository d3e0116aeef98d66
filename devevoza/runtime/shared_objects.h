// Shared objects: what a procedure defines as NEW SHARED or NEW GLOBAL
// SHARED and what it refers to as SHARED, found by name along the chain of
// scope nodes (the newest first; the oldest is the session's global scope).
// A reference raises the use counts of the definition and of its owner, so
// that a persistent definer stays alive while others use its objects.
#pragma once

#include <cstdint>

struct Activation;
struct Pool;
struct RecordBuffer;
struct ScopeNode;

inline constexpr int kMsgGlobalVarMismatch = 390;
inline constexpr int kMsgSharedVarMismatch = 391;
inline constexpr int kMsgSharedVarMissing = 392;
inline constexpr int kMsgSharedStreamMissing = 567;
inline constexpr int kMsgNamedObjectMissing = 682;
inline constexpr int kMsgNamedObjectKind = 683;
inline constexpr int kMsgPersistentNamedObject = 1479;

// What a definition or a reference says of a variable.
struct SharedVarSpec {
  const char* name;
  uint8_t dataType;
  int16_t extent;  // 0 for a scalar
  bool noUndo;
};

struct SharedVarDef {
  SharedVarDef* next;
  const char* name;
  uint8_t dataType;
  int16_t extent;
  bool noUndo;
  RecordBuffer* record;  // the scope's undo or NO-UNDO variable record
  int field;             // the variable's number in that record
  int16_t useCount;
  int32_t* ownerUses;    // the defining activation's use count, none for a global
};

// A NEW SHARED variable of the scope's procedure, at its compiled field
// of the record; one use, and one on the activation.
SharedVarDef* shVarDefine(ScopeNode* scope, const SharedVarSpec& spec, RecordBuffer* record, int field);
// A NEW GLOBAL SHARED variable: the global scope's variable of that name
// when it has the same type, extent and NO-UNDO flag (0, *out set); -1
// after message 390 when it differs.
int shGlobalVarDefine(const SharedVarSpec& spec, const char* procedure, SharedVarDef** out);
// A SHARED reference, searched from the newest scope: 0 found (*out set,
// uses raised); 1 an optional reference found nothing; -1 after message
// 391 (type, extent or NO-UNDO differ) or 392 (nothing of that name).
int shVarResolve(const SharedVarSpec& spec, bool optional, const char* procedure, SharedVarDef** out);

// Streams: kind 0 NEW, 1 SHARED, 2 NEW SHARED, 3 NEW GLOBAL SHARED.
inline constexpr int kStreamNew = 0;
inline constexpr int kStreamShared = 1;
inline constexpr int kStreamNewShared = 2;
inline constexpr int kStreamNewGlobal = 3;
struct StreamEntry {
  StreamEntry* next;
  const char* name;
  void* stream;
};
// The entry the procedure's stream table points at: 0 with *out, or -1
// after message 567.
int shStreamDefine(ScopeNode* scope, int kind, const char* name, const char* procedure, StreamEntry** out);

// Named objects of the header: kind 1 defines one here; any other kind
// refers to one of an older scope.
inline constexpr uint8_t kNamedObjectDefine = 1;
struct NamedObject {
  NamedObject* next;
  const char* name;
  uint8_t kind;
  uint8_t type;
  int64_t value;
};
// 0 with *out, or -1 after message 682 (missing), 683 (other type) or
// 1479 (a persistent procedure cannot have named objects).
int shNamedObject(ScopeNode* scope, const char* name, uint8_t kind, uint8_t type, const char* procedure,
                  bool persistent, NamedObject** out);

// Query buffer ids run from 6000 to 7999: the first id of a query with
// `buffers` buffers; the counter starts again at 6000 once it passed 7999.
inline constexpr int32_t kQueryIdFirst = 6000;
inline constexpr int32_t kQueryIdLast = 7999;
extern int32_t shQueryIdCounter;
int32_t shQueryIdsTake(int buffers);
