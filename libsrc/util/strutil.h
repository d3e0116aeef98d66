// String helpers that understand ODBC lengths, the splitting of a command
// line into words, and the application's name.
//
// White space is the C locale's (blank, tab, newline, vertical tab, form feed,
// carriage return) and case-insensitive comparisons fold ASCII letters only,
// whatever locale the host application set. Heap results come from malloc
// and are released with free().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The ODBC length "the text ends at its NUL" (SQL_NTS). A length is a byte
// count or UTIL_NTS; other negative lengths count as an empty text.
constexpr long UTIL_NTS = -3;

// First occurrence of the pattern in the text, ignoring case; null when absent
// or when either is null.
const char* str_find_nocase(const char* text, const char* pattern);

// Skips the text's leading white space and compares the keyword with what
// follows, ignoring case (exactly for the _exact form). The keyword must end
// the text or be followed by white space. Returns the position after the
// keyword and the white space after it, or null.
const char* str_match_keyword(const char* keyword, const char* text);
const char* str_match_keyword_exact(const char* keyword, const char* text);

// First character of the text that is not white space (null for null).
const char* str_ltrim(const char* text);
char* str_ltrim(char* text);
// Cuts trailing white space in place; returns the last remaining character,
// or null for a null, empty or all-blank text (which becomes empty).
char* str_rtrim(char* text);

// Puts the text in front of the buffer's text. Returns 0, or -1 (buffer
// unchanged) when both texts and the terminator would not fit in size bytes.
// The text must not lie inside the buffer.
int str_insert(char* buffer, size_t size, const char* text);
// Bounded printf: the count written, or -1 when the output was cut (the
// buffer then holds the cut, terminated output when size > 0).
int str_format(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Copies the text to the target, whose buffer ends at end (one past its last
// byte), and returns the position of the copied NUL, ready for the next
// append. When the text does not fit the target is left unchanged and the
// result is null; a null target gives null, so a chain of appends needs one
// check at its end.
char* str_append(char* target, const char* end, const char* text);

// 1-based position of the first element of a comma-separated list that, after
// its leading white space, is exactly the word; 0 when absent or when either
// argument is null.
int list_index(const char* list, const char* word);

// Heap copy of a text with an ODBC length; a null text gives an empty copy.
// Returns 0; *result is null when memory runs out.
int StrDupLen(char** result, const char* text, long length);
// As StrDupLen, but a text of more than one character that starts and ends
// with the same quote character (' or ") is copied without the two quotes.
int StrDupLenUnquoted(char** result, const char* text, long length);
// Heap copy of the text enclosed in the quote character; a blank quote gives
// a plain copy. A null text counts as empty. Null when memory runs out.
char* str_addquotes(const char* text, long length, char quote);
// Heap copy without the enclosing quote characters when both ends carry the
// (non-blank) quote and the text has more than one character, else a plain
// copy; a null text gives an empty copy. Null when memory runs out.
char* str_unquote(const char* text, long length, char quote);

// Splits a command line into words: blanks and tabs separate words outside
// quotes; a single or double quote opens a stretch closed by the same quote
// (the quotes are not copied, "" makes an empty word); a backslash before a
// quote or a backslash copies that character, before anything else it is
// copied itself. Words have no length limit. *argv receives a heap array of
// heap words ended by a null entry, *count the number of words. Returns -1
// (and no array) for a null text, else 0; throws std::bad_alloc when memory
// runs out.
int str_to_argv(const char* text, int* count, char*** argv);
// Frees every word and the array (null is ignored).
void argv_free(char** argv);

// The application's name, computed once from the program the process runs
// (its first argument; the arguments after it play no part).
const char* GetAppName();
// The rule behind GetAppName: what follows the last '/', up to its last '.'
// or else its first blank, upper-cased, at most 254 bytes of whole UTF-8
// characters; "Unknown" when that is empty.
std::string app_name_from_program(std::string_view program);
