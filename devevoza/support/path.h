// Path helpers. The separator is "/"; a "\" in a name becomes "/" wherever
// a path is normalised or joined. Names are compared without case only
// where two names are compared (library names, suffixes); the file system
// itself is case-sensitive. A "X:" prefix is plain text.
#pragma once

#include <cstddef>

// A path buffer holds at most this many bytes, the NUL included.
inline constexpr size_t kPathMax = 300;

// True for "." and "..", for a name beginning "/", "\", "./" or "../"
// (either slash), or with ":" as its second character.
bool pathIsExplicit(const char* name);
// Turns every "\" into "/" in place (double-byte aware).
void pathToBackslash(char* path);
// Cuts the suffix off when the path ends with it (without case); false when
// it does not.
bool pathCutSuffix(char* path, const char* suffix);
// Appends the suffix (within size) unless the path ends with it already
// (without case).
void pathReplaceExt(char* path, size_t size, const char* suffix);
// Appends "/" to a non-empty path that does not end in "/", "\" or ":";
// true when it appended (within size).
bool pathHasDir(char* path, size_t size);
// Appends a text (within size), then turns "\" into "/".
void pathAppend(char* path, size_t size, const char* text);
// The character before the last "." of the name, or its last character.
const char* pathLastDot(const char* name);
// Cuts the file-name part at its last ".".
void pathStripExt(char* path);
// Compares two paths character by character without case, "\" and "/"
// equal: -1, 0, 1.
int utStrCmpWild(const char* a, const char* b);
// Copies a name into a buffer of the given size; 0, or 4 when it does not
// fit (the buffer then holds an empty text).
int pathCopyMb(char* buffer, size_t size, const char* name);
// Copies the next comma-separated entry of *list into the buffer (always
// terminated, cut to fit) and moves *list past it and its comma; the
// entry's full length. The list is exhausted when *list is null.
size_t pathListNext(const char** list, char* buffer, size_t size);
// Compares two paths without case.
int pathCmp(const char* a, const char* b);
// True when the file-name part is longer than the suffix and ends with it
// (without case).
bool pathHasSuffix(const char* path, const char* suffix);
// The part after the last "/" or "\"; "X:" alone gives "."; a leading "X:"
// of the result is skipped.
const char* pathBaseName(const char* path);
size_t utStrLen2(const char* text);

// Normalises in place: "\" becomes "/"; after a "X:" prefix, or from the
// start unless the name begins with two separators, repeated separators
// collapse, "." components go and a component followed by ".." goes with
// it (unless it begins with "." or there is none); a trailing separator
// goes when the path is longer than one character.
void pathNormalise(char* path);
// The absolute form of name + suffix, normalised, in `destination` (size
// bytes): the current directory goes in front of a name that does not
// begin with a separator (after any "X:" or scheme prefix). False when it
// does not fit.
bool pathMakeAbsolute(char* destination, size_t size, const char* name, const char* suffix);
