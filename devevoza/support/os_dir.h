// Directory listings, file-attribute tests, drives and the current
// directory. The file system has no drive letters: one current directory
// serves every drive and the drive list is empty.
#pragma once

#include <cstddef>

struct DirListing;

// The listing of a directory, "." and ".." included; null when the path is
// not a directory, cannot be read, or the session pool is exhausted.
DirListing* osDirOpen(const char* path);
// The next entry name (valid until the next call), or null at the end.
const char* osDirNext(DirListing* listing);
// Frees the listing (and its system handle when it was not read to its end).
void osDirClose(DirListing* listing);

// True when the file status says the path is a regular file.
bool osIsDir(const char* path);
// True when the path is a directory.
bool osIsDirAttr(const char* path);
// True when the path can be read and written.
bool osCanReadWrite(const char* path);
// 0; the buffer receives the available drives: none.
int osDriveList(char* buffer, size_t size);
// Copies the current directory into the buffer; false when it does not fit
// or cannot be read.
bool osCurrentDir(char* buffer, size_t size);
