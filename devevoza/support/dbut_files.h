// The exported path, file and system utilities the storage manager calls.
// Handles are POSIX descriptors (-1 on failure); offsets are off_t inside
// while the interface keeps its low and high words; positioned I/O is
// pread/pwrite; paths use "/" inside and accept "\". They reuse the
// runtime's path normaliser, its open mapping and its environment.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr int kDbutBufferTooSmall = -30001;
inline constexpr int kDbutSeekFailed = -30002;
inline constexpr int kDbutSeekRelativeFailed = -30003;
inline constexpr int kDbutTellFailed = -30004;
inline constexpr int kDbutReadFailed = -30005;
inline constexpr int kDbutWriteFailed = -30006;
inline constexpr int kDbutDiskFull = -30014;
inline constexpr int kDbutNoKey = -30015;
inline constexpr int kDbutNoValue = -30016;
inline constexpr int kDbutValueTooLong = -30017;
inline constexpr int kDbutForbiddenName = -30018;

// ---- Paths -----------------------------------------------------------------
char* dbut_utapath(void* unused, char* out, size_t size, const char* path, const char* suffix);
int dbut_utpwd(char* out, size_t size, int drive);
void dbut_utdrvstr(int drive, char* text);
int dbut_utMakePathname(char* out, size_t size, const char* directory, const char* name);
// The file system that holds the path (the current directory when none):
// 10 network (NFS, SMB/CIFS, 9p), 20 memory (tmpfs, ramfs), 6 otherwise;
// 0 when it cannot be read.
int dbut_utGetDriveType(const char* path);
int dbut_utIsDir(const char* path);
int dbut_utfchk(const char* path, void* unused);
int dbut_utfabspath(const char* path);
// Normalises in place until nothing changes; the new length.
int dbut_utfCompressPath(char* path);
int dbut_utfCompressSlash(char* path);
// Every "\" becomes "/".
void dbut_utfChgSlash(char* path);
char* dbut_utfstrip(char* path, const char* suffix);
char* dbut_utfsufix(char* path, const char* suffix);
int dbut_utfpsep(char* path);
void dbut_utfpcat(char* path, const char* name);
int dbut_utflen(int fd, int64_t* size);
int dbut_utfcmp(const char* a, const char* b);
const char* dbut_utfcomp(const char* path);
int dbut_utfcomplen(const char* component);
void dbut_utfpath(char* path);
int dbut_utcmpsuf(const char* path, const char* suffix);

void* dbut_utmalloc(size_t size);
void* dbut_utrealloc(void* block, size_t size);
void dbut_utfree(void* block);

// ---- Files -----------------------------------------------------------------
int dbut_utCheckFname(const char* name);
// Flags: 0x0003 any bit read-write, 0x0008 append, 0x0100 create, 0x0200
// truncate; mode -1 none, else the permission bits of a new file; extra
// 0x40 write-through. The error word gets 2, 24, 17 or 13.
int dbut_utOsOpen(const char* name, int flags, int mode, int extra, int* error);
int dbut_utOsCreat(const char* name, int unused1, int unused2, int* error);
int dbut_utOsClose(int fd);
// The template (its first 8 characters, ending in "XXXXXX") receives the
// name made exclusively in the directory; with `remove` the name goes at
// once.
int dbut_utOsOpenTemp(char* nameTemplate, const char* directory, int remove, int extra, int* error);
int dbut_utOsCloseTemp(int fd, int unused, const char* path);
int64_t dbut_utSeekToOffset(int fd, uint32_t low, int32_t high, int* error);
int64_t dbut_utSeekFromCurrent(int fd, uint32_t low, int32_t high, int* error);
int64_t dbut_utSeekFromOffset(int fd, uint32_t low, int32_t high, int* error);
int64_t dbut_utGetOffset(int fd, int* error);
int dbut_utReadFromFile(int fd, int64_t offset, void* buffer, int64_t count, int64_t* done, int* error);
int dbut_utReadFromFileSeq(int fd, void* buffer, int64_t count, int64_t* done, int* error);
int dbut_utWriteToFile(int fd, int64_t offset, const void* buffer, int64_t count, int64_t* done, int* error);
// A failure sets the written count to -1.
int dbut_utWriteToFileSeq(int fd, const void* buffer, int64_t count, int64_t* done, int* error);
int dbut_utTruncateFile(int fd, uint32_t low, int32_t high, int* error);

// The ".lk" file's lock: a write lock on 4 bytes at offset 1024, owned by
// the open file description (it survives the closing of another
// descriptor of the same file in this process).
struct DbutLockFile {
  int fd;
};
int dbut_utLockLkFile(int fd);
int dbut_utUnlockLkFile(DbutLockFile* lock);

// ---- System ----------------------------------------------------------------
int dbut_utgethostname(char* out, size_t size);
int dbut_utgetpid();
const char* dbut_uttty(int which, void* unused1, void* unused2, int* out);
// 1 file, 2 character device, 3 pipe or socket, 0 otherwise; 0 standard
// input, 1 standard output, 3 and above standard error.
int dbut_utGetStdHandleType(int which);
int dbut_utDetermineVersion();
void dbut_utuid(char* out, size_t size);
int dbut_utCheckTerm();
// 0 when the environment or, failing it, the settings key (user scope,
// then machine scope) gave the value; 1 when neither has it or it does not
// fit.
int dbut_utgetenvwithsize(const char* name, char* out, size_t size);
int dbut_utRegistryLookUp(const char* name, char* out, size_t size);
int dbut_utLookupRegistry(const char* name, char* out, size_t size);
// Sleeps through the sleep hook in slices of at most 30 seconds.
void utsleep(int seconds);
void utnap(int milliseconds);
int utevt();
// The interrupt exports are the condition word's (support/condition.h).

}  // extern "C"
