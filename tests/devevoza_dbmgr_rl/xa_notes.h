// Global notes as the XA layer writes them, for the tests that drive the
// XA table through them.
#pragma once

#include <cstring>

#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/xa_table.h"
#include "devevoza/support/byte_order.h"

namespace xanotes {

// Builds notes in memory, field by field, so that a test can feed the XA table without running a
// real global transaction. Each builder gets a sized note from noteMake, fills in transaction,
// user and flags as its kind needs, and leaves the xid to putXid. A test passes the same xid and
// user to successive builders to make its notes belong together.
inline constexpr int32_t kTransaction = 7;

inline XaXid makeXid(uint8_t last) {
  XaXid xid{};
  xid.formatId = 0x4B56;
  xid.gtridLength = 5;
  xid.bqualLength = 3;
  std::memcpy(xid.data, "gtridbq", 7);
  // This is the last of the 5 + 3 identifier bytes, so xids made with different values share the
  // gtrid and differ only in the bqual.
  xid.data[7] = last;
  return xid;
}

inline void putXid(Note& note, int offset, int data, const XaXid& xid) {
  noteSetU32(note, offset, static_cast<uint32_t>(xid.formatId));
  noteSetU32(note, offset + 4, static_cast<uint32_t>(xid.gtridLength));
  noteSetU32(note, offset + 8, static_cast<uint32_t>(xid.bqualLength));
  // Copies the whole data array whatever the two lengths say, so the note needs kXidDataBytes of
  // room from data on.
  std::memcpy(note.bytes.data() + data, xid.data, kXidDataBytes);
}

inline Note xidNote(const XaXid& xid, int user, int32_t transaction = kTransaction) {
  Note note = noteMake(kRlGxid, kNoteRedo | kNoteTransaction, kGxNoteBytes);
  putU32BE(note.bytes.data() + kNhTrans, static_cast<uint32_t>(transaction));
  putXid(note, kGxXid, kGxData, xid);
  noteSetU16(note, kGxUser, static_cast<uint32_t>(user));
  return note;
}

inline Note globalNote(uint8_t type, uint32_t flags, const XaXid& xid, int user) {
  Note note = noteMake(type, kNoteRedo | kNoteTransaction, kGnNoteBytes);
  // Always kTransaction, as this builder takes no transaction argument.
  putU32BE(note.bytes.data() + kNhTrans, kTransaction);
  noteSetU32(note, kGnFlags, flags);
  putXid(note, kGnXid, kGnData, xid);
  noteSetU16(note, kGnUser, static_cast<uint32_t>(user));
  return note;
}

// The begin and end notes of a global transaction.
inline Note globalBegin(int user, int32_t transaction = kTransaction) {
  Note note = noteMake(kRlGtbgn, kNoteRedo | kNoteTransaction, kTxNoteBytes);
  // The number is stored twice, here and at 36, with the user between them at 32.
  noteSetU32(note, 20, static_cast<uint32_t>(transaction));
  noteSetU16(note, 32, static_cast<uint32_t>(user));
  noteSetU32(note, 36, static_cast<uint32_t>(transaction));
  return note;
}
inline Note globalEnd(const XaXid& xid, int user, int32_t transaction = kTransaction) {
  Note note = noteMake(kRlGtend, kNoteRedo | kNoteTransaction, kGtNoteBytes);
  noteSetU32(note, 20, static_cast<uint32_t>(transaction));
  // Offset 32 holds the transaction here, where globalBegin puts the user.
  noteSetU32(note, 32, static_cast<uint32_t>(transaction));
  putXid(note, kGtXid, kGtData, xid);
  noteSetU16(note, kGtUser, static_cast<uint32_t>(user));
  return note;
}

}  // namespace xanotes
