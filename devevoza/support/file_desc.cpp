/*
 * Fills in a caller-owned file descriptor according to its kind, and calls a plug-in's property
 * routine with temporary working memory.
 */
#include "devevoza/support/file_desc.h"

#include <cstring>

#include "devevoza/dbmgr/dsm.h"

int utFileDescInit(DsmContext* context, FileDesc* file, const char* name, int handle, int kind) {
  // Tested before the first write, so a null descriptor only produces the message.
  if (!file) {
    dbMessageNumber(context, kMsgNoFileDesc, {});
    return 1;
  }
  std::memset(file->name, 0, sizeof file->name);
  // One byte less than the area is copied into cleared memory, so the name always ends in a NUL; a
  // null name leaves it empty.
  if (name) std::strncpy(file->name, name, sizeof file->name - 1);
  switch (kind) {
    case kFileDirect:
      file->readHandle = file->writeHandle = handle;
      file->read = fdReadFirst;
      file->write = fdWriteFirst;
      return 0;
    case kFileHandleOnly:
      // The write handle and all routines keep what they held before the call.
      file->readHandle = handle;
      return 0;
    case kFileSecondBoth:
      file->readHandle = file->writeHandle = handle;
      file->read = file->read2 = fdReadSecond;
      file->write = file->write2 = fdWriteSecond;
      return 0;
    case kFileSecondPair:
      // Neither the handles nor the first pair are touched here.
      file->read2 = fdReadSecond;
      file->write2 = fdWriteSecond;
      return 0;
    default: {
      const MsgArg kindArg(kind);
      dbMessageNumber(context, kMsgBadFileKind, MsgArgs(&kindArg, 1));
      return 1;
    }
  }
}

int pmPropertiesCall(PropertiesRoutine routine, void* userData, const char* name, const char* value) {
  // The zeroed area lives on the stack, so the routine must not keep its address.
  alignas(8) unsigned char scratch[kPropertiesScratch] = {};
  return routine(userData, name, value, 0, scratch);
}
