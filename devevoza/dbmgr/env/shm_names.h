// The kernel object names of a database's shared segments and semaphores.
#pragma once

#include <string>

// The kernel object name: prefix, then the path with "/" as "." (case kept),
// then "." and the number when it is 0 or more. A name past the system's
// limit carries the MD5 of the path in its place.
std::string shmObjectName(const char* prefix, const std::string& path, int number);
inline constexpr const char* kShmPrefix = "/sharemem.";
inline constexpr const char* kSemPrefix = "/sem.";
