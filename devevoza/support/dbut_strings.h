// The exported string and buffer utilities the storage manager calls:
// NUL-terminated single-byte texts, case folded through the fixed ISO
// 8859-1 tables whatever the session's code page. The wildcard match and
// the word splitter are the runtime's own.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpCharTable;

extern "C" {

void dbut_stnclr(void* buffer, int count);
// At most `count` characters and always a NUL (dst holds count + 1 bytes);
// the characters copied.
int dbut_stncop(char* dst, const char* src, int count);
// At most `count` characters, stopping before a NUL; no NUL written.
void dbut_stnmov(char* dst, const char* src, int count);
// The NUL written.
char* dbut_p_stcopy(char* dst, const char* src);
// Without the NUL; the position after the copy.
char* dbut_stmove(char* dst, const char* src);
int dbut_stlen(const char* text);
char* dbut_term(char* text);
// Upper-cases in place; the length.
int dbut_caps(char* text);
int dbut_capscop(char* dst, const char* src);
char* dbut_chrcop(char* buffer, int byte, int count);
// Removes trailing blanks; the new length.
int dbut_dblank(char* text);
// Removes leading blanks, moving the rest to the start.
char* dbut_dlblank(char* text);

char* dbut_scan(const char* text, int ch);
void* dbut_scann(const void* buffer, int ch, int count);
// 1-based position of the first character of text found in set; 0 none.
int dbut_chsidx(const char* set, const char* text);
// 1-based position of part in text, 0 none; mode 0 upper-cases both texts
// in place and compares, any other mode compares exactly.
int dbut_stidx(char* text, char* part, int mode);
// Wildcard match of the whole text ("*" any run, "." one character, "~"
// quotes the next); without `exact` through the upper-case table.
int dbut_ststar(const char* text, const char* pattern, int exact);
// 1 when the text without surrounding white space, lower-cased, is the word.
int dbut_stmatch(const char* text, const char* word);
int dbut_IS_ALPHA(int ch, const CpCharTable* table);

// Without case: 0 equal, 1 a first (or a prefix of b), 2 a after b, 3 b a
// proper prefix of a.
int dbut_stpcmp(const char* a, const char* b);
// Without case: 0 equal, 1 different.
int dbut_sticmp(const char* a, const char* b);
// Without case, trailing blanks ignored: 0, -1 or 1.
int dbut_stbcmp(const char* a, const char* b);
// Exact, unsigned bytes: 0, 1 a greater, -1 a smaller.
int dbut_stcomp(const char* a, const char* b);
int dbut_stncmp(const char* a, const char* b, int count);
int dbut_stncmpc(const char* a, const char* b, int count);
int dbut_rawbcmp(const void* a, int lengthA, const void* b, int lengthB);
int dbut_bufcmp(const void* a, const void* b, int count);

// Copies correctly when the areas overlap.
void dbut_bufcopl(void* dst, const void* src, size_t count);
void dbut_utblkcp(void* dst, const void* src, size_t words);
// Moves [start, end) by shift bytes towards higher addresses.
void dbut_bufmov(uint8_t* start, uint8_t* end, ptrdiff_t shift);

// The word splitter: the count, -1 too many words, -2 an open quote or
// escape.
int dbut_utstparse(char* buffer, int length, char** words, int maximum, int flags);
int dbut_utstrparse(char* buffer, int length, char** words, int maximum);

}  // extern "C"
