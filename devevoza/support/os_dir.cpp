#include "devevoza/support/os_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "devevoza/support/path.h"
#include "devevoza/support/pool.h"

struct DirListing {
  DIR* handle;                  // null once the listing has been read to its end
  char ahead[kPathMax];         // the entry read ahead
  bool hasAhead;
  char name[kPathMax];          // the entry handed out last
};

namespace {

// Reads the next entry into `ahead`; closes the handle at the end. Names
// that do not fit a path buffer are passed over.
void readAhead(DirListing* listing) {
  listing->hasAhead = false;
  while (listing->handle) {
    const dirent* entry = ::readdir(listing->handle);
    if (!entry) {
      ::closedir(listing->handle);
      listing->handle = nullptr;
      return;
    }
    size_t length = std::strlen(entry->d_name);
    if (length >= sizeof listing->ahead) continue;
    std::memcpy(listing->ahead, entry->d_name, length + 1);
    listing->hasAhead = true;
    return;
  }
}

}  // namespace

DirListing* osDirOpen(const char* path) {
  if (!osIsDirAttr(path)) return nullptr;
  void* memory = poolAllocBlkNoFail(&sessionPool, sizeof(DirListing));
  if (!memory) return nullptr;
  auto* listing = new (memory) DirListing{};
  listing->handle = ::opendir(path);
  readAhead(listing);
  return listing;
}

const char* osDirNext(DirListing* listing) {
  if (!listing || !listing->hasAhead) return nullptr;
  std::memcpy(listing->name, listing->ahead, sizeof listing->name);
  readAhead(listing);
  return listing->name;
}

void osDirClose(DirListing* listing) {
  if (!listing) return;
  if (listing->handle) ::closedir(listing->handle);
  poolFree(&sessionPool, listing);
}

bool osIsDir(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

bool osIsDirAttr(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool osCanReadWrite(const char* path) { return ::access(path, R_OK | W_OK) == 0; }

int osDriveList(char* buffer, size_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}

bool osCurrentDir(char* buffer, size_t size) { return ::getcwd(buffer, size) != nullptr; }
