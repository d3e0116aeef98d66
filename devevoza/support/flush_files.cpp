// Writing out the storage engine's open files: a file of its own, since it
// reads the engine's per-process records (the context and its extent file
// table), which the interface view of the storage manager does not show.
#include <unistd.h>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/support/file_desc.h"

int utFlushAllFiles(DsmContext* context) {
  const DbEnvironment* env = context ? context->environment : nullptr;
  const ExtentFileTable* table = env ? env->extentFiles : nullptr;
  if (!table) return 0;
  int failed = 0;
  // Slot 0 is never handed out; a descriptor of 0 is one not open.
  for (uint32_t slot = 1; slot < table->count; ++slot) {
    const ExtentFile* file = table->files[slot];
    if (!file) continue;
    bool written = true;
    if (file->bufferedFd > 0) written = ::fdatasync(file->bufferedFd) == 0;
    if (file->directFd > 0 && file->directFd != file->bufferedFd) written = ::fdatasync(file->directFd) == 0 && written;
    if (!written) ++failed;
  }
  return failed;
}
