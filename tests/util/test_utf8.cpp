/*
 * Runs the UTF-8 and UTF-16 converters and the case mapping against tables of byte and unit
 * sequences. The codec tests compare the counting function with the expected size, then the
 * allocated copy and its terminator. The tests of bounded writers mostly fill the buffer with '~'
 * first, so that a write past the expected end shows up. Sequences are compared as hex text, which
 * keeps broken or invisible characters readable in a failure message. Many cases use the sample of
 * "a" and U+1F600, because its second character takes two units or four bytes and so can be cut in
 * the middle.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "util/ucase.h"

namespace {

using Units = std::u16string;
using Bytes = std::string;

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // The loop variable is unsigned because a plain char may be negative for bytes from 0x80 up, and
  // the shift would then give a negative index into digits.
  for (unsigned char b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string hex(const Units& units) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (char16_t u : units) {
    if (!text.empty()) text += ' ';
    // Four digits for a unit, highest first: shifts of 12, 8, 4 and 0 turn 0xD83D into D83D.
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(u >> shift) & 15];
  }
  return text;
}

// ---------------------------------------------------------------- the codec

struct EncodeCase {
  Units units;
  Bytes bytes;
};

// A pair joins to 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00), so D83D DE00 gives 0x10000 +
// 0xF400 + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD, the bytes EF BF BD,
// and takes no other unit with it: in D800 D800 DC00 the second unit still pairs with the third.
// The second row holds the values on both sides of each change in byte length.
const EncodeCase kEncodeCases[] = {
    {u"A\u00E9\u20AC", "\x41\xC3\xA9\xE2\x82\xAC"},
    {Units{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    {Units{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // U+1F600
    {Units{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},  // U+10000
    {Units{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
    {Units{0xD800}, "\xEF\xBF\xBD"},              // lone high surrogate
    {Units{0xDC00, 0x41}, "\xEF\xBF\xBD\x41"},    // lone low surrogate
    {Units{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    {Units{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
    {Units{0x41, 0xD800}, "\x41\xEF\xBF\xBD"},            // high surrogate at the end
    {Units{0x41, 0, 0x42}, Bytes("\x41\0\x42", 3)},       // counted: NULs included
};

TEST(Utf8Codec, EncodesUtf16) {
  for (const EncodeCase& c : kEncodeCases) {
    const long units = static_cast<long>(c.units.size());
    // The count leaves out the terminator that the copy below carries after its last byte.
    EXPECT_EQ(utf8_LenW(c.units.data(), units), static_cast<long>(c.bytes.size())) << hex(c.units);
    char* copy = utf8_DupWN(c.units.data(), units);
    ASSERT_NE(copy, nullptr);
    // The copy is read by size and not as a C string, since one case has a NUL in the middle.
    EXPECT_EQ(hex(Bytes(copy, c.bytes.size())), hex(c.bytes)) << hex(c.units);
    EXPECT_EQ(copy[c.bytes.size()], '\0');
    std::free(copy);
  }
}

struct DecodeCase {
  Bytes bytes;
  Units units;
};

// An incomplete sequence is replaced as one piece for as long as its bytes could still begin a
// valid character. E2 82 therefore gives one U+FFFD, while ED A0 80 gives three, because A0 may
// not follow ED and each byte then stands alone. In the long example F1 80 80, E1 80 and C2 are
// three such pieces before the "b".
const DecodeCase kDecodeCases[] = {
    {"\x41\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC"},
    {"\xF0\x9F\x98\x80", Units{0xD83D, 0xDE00}},
    {"\xF4\x8F\xBF\xBF", Units{0xDBFF, 0xDFFF}},
    {"\x41\x80\x42", u"A\uFFFDB"},              // stray continuation byte
    {"\xC0\x80", u"\uFFFD\uFFFD"},              // overlong NUL
    {"\xC1\xBF", u"\uFFFD\uFFFD"},              // overlong 2-byte
    {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},    // overlong 3-byte
    {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong 4-byte
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    {"\xF5\xFF\xFE", u"\uFFFD\uFFFD\uFFFD"},    // bytes never used
    {"\xE2\x82", u"\uFFFD"},                    // cut at the end: one subpart
    {"\xE2\x82\x41", u"\uFFFDA"},
    {"\xF0\x9F\x98\x41", u"\uFFFDA"},
    {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},
    // The example of maximal subparts in the Unicode standard, chapter 3.
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    {Bytes("\x41\0\x42", 3), Units{0x41, 0, 0x42}},  // counted: NULs included
};

TEST(Utf8Codec, DecodesUtf8) {
  for (const DecodeCase& c : kDecodeCases) {
    const long bytes = static_cast<long>(c.bytes.size());
    // The count is in UTF-16 units, so the four bytes F0 9F 98 80 count as 2.
    EXPECT_EQ(utf8_CountChars(c.bytes.data(), bytes), static_cast<long>(c.units.size()))
        << hex(c.bytes);
    char16_t* copy = utf8_DupToWN(c.bytes.data(), bytes);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(hex(Units(copy, c.units.size())), hex(c.units)) << hex(c.bytes);
    EXPECT_EQ(copy[c.units.size()], 0);
    std::free(copy);
  }
}

TEST(Utf8Codec, NulTerminatedFormsAndNullTexts) {
  char* bytes = utf8_DupW(u"a\u00E9\U0001F600");
  EXPECT_STREQ(bytes, "a\xC3\xA9\xF0\x9F\x98\x80");
  std::free(bytes);
  char16_t* units = utf8_DupToW("a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Units(units), u"a\u00E9\U0001F600");
  std::free(units);

  EXPECT_EQ(utf8_LenW(u"a\u00E9", UTIL_NTS), 3);
  EXPECT_EQ(utf8_CountChars("a\xF0\x9F\x98\x80", UTIL_NTS), 3);  // units, not code points
  // For a null text the length argument has no effect: the count is 0 even when 5 is passed, and
  // the copying forms return null.
  EXPECT_EQ(utf8_LenW(static_cast<const char16_t*>(nullptr), 5), 0);
  EXPECT_EQ(utf8_CountChars(nullptr, UTIL_NTS), 0);
  EXPECT_EQ(utf8_DupWN(static_cast<const char16_t*>(nullptr), UTIL_NTS), nullptr);
  EXPECT_EQ(utf8_DupToWN(nullptr, UTIL_NTS), nullptr);
  EXPECT_EQ(ansi_DupFromW(static_cast<const char16_t*>(nullptr)), nullptr);
  EXPECT_EQ(ansi_DupToWN(nullptr, 3), nullptr);
}

TEST(Utf8Codec, AnsiMeansUtf8) {
  // The 3 counts units, not bytes: the accented letter, "n" and "g", which become four bytes.
  char* bytes = ansi_DupFromWN(u"\u00C5ngstr\u00F6m", 3);
  EXPECT_STREQ(bytes, "\xC3\x85ng");
  std::free(bytes);
  char16_t* units = ansi_DupToWN("\xC3\x85ngstr\xC3\xB6m", UTIL_NTS);
  EXPECT_EQ(Units(units), u"\u00C5ngstr\u00F6m");
  std::free(units);

  char buffer[8];
  // The invalid byte grows to three, so 1 + 3 + 1 and the terminator take 6 of the 8 bytes. The
  // literal is split because "b" is a hex digit and would otherwise join the escape.
  EXPECT_EQ(ansi_ToUtf8Buf(buffer, "a\xFF" "b", sizeof buffer), 0);
  EXPECT_STREQ(buffer, "a\xEF\xBF\xBD" "b");
  // After "a" three bytes are left. U+FFFD would fill them and leave no room for the terminator,
  // so the text is cut before it.
  EXPECT_EQ(ansi_ToUtf8Buf(buffer, "a\xFF" "b", 4), -1);  // U+FFFD needs 3 of the 3 left
  EXPECT_STREQ(buffer, "a");
}

TEST(Utf8Codec, WorksOnTheOdbcWideType) {
  // The wide functions must also work with unsigned short, which is a different type from char16_t
  // although it holds the same units.
  const unsigned short units[] = {0x61, 0xD83D, 0xDE00, 0};
  char* bytes = utf8_DupW(units);
  EXPECT_STREQ(bytes, "a\xF0\x9F\x98\x80");
  std::free(bytes);
  unsigned short* back = utf8_DupToW<unsigned short>("a\xF0\x9F\x98\x80");
  EXPECT_EQ(Units(back, back + 3), Units(u"a\U0001F600"));
  std::free(back);
  unsigned short buffer[4];
  long length = 0;
  // Three units and a terminator need room for 4. With 3, a single unit of the pair would fit, so
  // the writer stops after "a" and still reports the full length of 3.
  EXPECT_EQ(utf8_CopyToWLen("a\xF0\x9F\x98\x80", buffer, 3, &length), -1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(buffer[0], 0x61);
  EXPECT_EQ(buffer[1], 0);
}

// ---------------------------------------------- writers with a bounded room

// "a" and U+1F600: 3 units, 5 bytes.
const char16_t kSmiley16[] = u"a\U0001F600";
const char kSmiley8[] = "a\xF0\x9F\x98\x80";

// The room includes the terminator. Seven letters and the three-byte euro sign need 11 bytes, so
// with 10 the whole sign is dropped and seven letters remain, not nine bytes with a broken end.
TEST(Utf8Cuts, Utf8CopyWWritesWholeCharactersAndATerminator) {
  struct Case {
    Units text;
    long room;
    int result;
    Bytes written;  // before the terminator
  } cases[] = {
      {u"abcdefghij", 10, -1, "abcdefghi"},      {u"abcdefghij", 11, 0, "abcdefghij"},
      {u"abcdefg\u20AC", 10, -1, "abcdefg"},     {u"abcdefg\u20AC", 11, 0, "abcdefg\xE2\x82\xAC"},
      {kSmiley16, 5, -1, "a"},                   {kSmiley16, 6, 0, kSmiley8},
      {kSmiley16, 1, -1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), '~');
    long length = -1;
    EXPECT_EQ(utf8_CopyW(c.text.c_str(), buffer, c.room, &length), c.result) << hex(c.text);
    // Two more bytes than the text are compared: the terminator and the first '~' behind it, which
    // must be untouched.
    EXPECT_EQ(hex(Bytes(buffer, c.written.size() + 2)), hex(c.written + '\0' + '~'))
        << hex(c.text) << " room " << c.room;
    // The length is what was written, without the terminator, even after a cut.
    EXPECT_EQ(length, static_cast<long>(c.written.size()));
  }
  char untouched = '~';
  long length = -1;
  // With no room not even a terminator is written, so a caller must not read the buffer after this
  // result.
  EXPECT_EQ(utf8_CopyW(kSmiley16, &untouched, 0, &length), -1);
  EXPECT_EQ(untouched, '~');
  EXPECT_EQ(length, 0);
}

TEST(Utf8Cuts, WideCopiesNeverSplitAPair) {
  // Into n units: everything and a terminator, or at most n-1 units of whole
  // characters and a terminator; nothing at all into 0 units.
  enum Reported { kWritten, kFullUnits, kFullBytes };
  // The writers take different arguments, so lambdas without captures adapt them to one function
  // pointer type and let them share the cases below.
  struct Writer {
    const char* name;
    int (*write)(char16_t* buffer, long room, long* length);
    // Tells what the length output holds: the units written, the units of the whole text, or the
    // bytes of the whole text.
    Reported reported;
  } writers[] = {
      {"utf8_CopyToW", [](char16_t* b, long n, long* l) { return utf8_CopyToW(kSmiley8, b, n, l); },
       kWritten},
      {"utf8_CopyToWLen",
       [](char16_t* b, long n, long* l) { return utf8_CopyToWLen(kSmiley8, b, n, l); }, kFullUnits},
      {"wstr_CopyBuf",
       [](char16_t* b, long n, long* l) { return wstr_CopyBuf(kSmiley16, b, n, l); }, kWritten},
      {"wstr_CopyBufLen",
       [](char16_t* b, long n, long* l) { return wstr_CopyBufLen(kSmiley16, b, n, l); },
       kFullUnits},
      // Counts its room in bytes; an odd byte is no room for a unit.
      {"ansi_ToWBytes",
       [](char16_t* b, long n, long* l) { return ansi_ToWBytes(kSmiley8, b, 2 * n + 1, l); },
       kFullBytes},
  };
  struct Case {
    long room;
    int result;
    Units written;  // before the terminator
  } cases[] = {
      {4, 0, kSmiley16}, {3, -1, u"a"}, {2, -1, u"a"}, {1, -1, u""},
  };
  for (const Writer& w : writers) {
    for (const Case& c : cases) {
      char16_t buffer[8];
      std::fill(std::begin(buffer), std::end(buffer), u'~');
      long length = -1;
      EXPECT_EQ(w.write(buffer, c.room, &length), c.result) << w.name << " room " << c.room;
      EXPECT_EQ(hex(Units(buffer, c.written.size() + 2)), hex(c.written + u'\0' + u'~'))
          << w.name << " room " << c.room;
      // The full lengths do not depend on the room: the sample has 3 units, which are 6 bytes. A
      // caller can learn from a cut result how large a buffer it needs.
      const long expected = w.reported == kWritten     ? static_cast<long>(c.written.size())
                            : w.reported == kFullUnits ? 3
                                                       : 6;
      EXPECT_EQ(length, expected) << w.name << " room " << c.room;
    }
    char16_t untouched = u'~';
    long length = -1;
    // For ansi_ToWBytes a room of 0 units becomes 2 * 0 + 1 = 1 byte, which still holds no unit,
    // so it must write nothing either.
    EXPECT_EQ(w.write(&untouched, 0, &length), -1) << w.name;
    EXPECT_EQ(untouched, u'~') << w.name;
    EXPECT_EQ(length, w.reported == kWritten ? 0 : w.reported == kFullUnits ? 3 : 6) << w.name;
  }
  // utf8_ToWBuf returns its buffer and reports neither a cut nor a length, so it does not fit the
  // writer table and has its own loop.
  for (const Case& c : cases) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'~');
    EXPECT_EQ(utf8_ToWBuf(buffer, kSmiley8, c.room), buffer);
    EXPECT_EQ(hex(Units(buffer, c.written.size() + 2)), hex(c.written + u'\0' + u'~'))
        << "utf8_ToWBuf room " << c.room;
  }
}

// For the functions that report the full length, a null buffer is a question about size: they
// succeed and give the length, whatever room is passed. The copying forms fail instead and report
// 0.
TEST(Utf8Cuts, LengthsWithNullBuffers) {
  long length = -1;
  EXPECT_EQ(utf8_CopyToWLen(kSmiley8, static_cast<char16_t*>(nullptr), 0, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(wstr_CopyBufLen(kSmiley16, static_cast<char16_t*>(nullptr), 10, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(ansi_ToWBytes(kSmiley8, static_cast<char16_t*>(nullptr), 100, &length), 0);
  EXPECT_EQ(length, 6);
  // Without a buffer the copying forms have nothing to write.
  EXPECT_EQ(utf8_CopyW(kSmiley16, nullptr, 10, &length), -1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(wstr_CopyBuf(kSmiley16, static_cast<char16_t*>(nullptr), 10, &length), -1);
  EXPECT_EQ(length, 0);
}

TEST(Utf8Cuts, UnterminatedWriters) {
  // Whole text and terminator when both fit, else what fits of whole
  // characters and no terminator.
  struct Case {
    // One room drives both directions, but the limits differ: the sample and its terminator take 4
    // units or 6 bytes. With a room of exactly 3 units or 5 bytes the whole text is there without
    // a terminator, and the result is still -1.
    long room;
    Units units;  // what ansi_ToWBuf leaves, terminator included
    Bytes bytes;  // what ansi_FromWBuf leaves
  } cases[] = {
      {6, Units(kSmiley16, 4), Bytes(kSmiley8, 6)},
      {5, Units(kSmiley16, 4), Bytes(kSmiley8, 5)},
      {4, Units(kSmiley16, 4), Bytes("a", 1)},
      {3, Units(kSmiley16, 3), Bytes("a", 1)},
      {2, u"a", Bytes("a", 1)},
      {1, u"a", Bytes("a", 1)},
  };
  for (const Case& c : cases) {
    char16_t units[8];
    std::fill(std::begin(units), std::end(units), u'~');
    const int wide_result = ansi_ToWBuf(units, kSmiley8, c.room);
    EXPECT_EQ(hex(Units(units, c.units.size())), hex(c.units)) << "ansi_ToWBuf room " << c.room;
    // The position behind the expected content must keep its '~', which shows that a cut text gets
    // no terminator.
    EXPECT_EQ(units[c.units.size()], u'~') << "ansi_ToWBuf room " << c.room;
    EXPECT_EQ(wide_result, c.room > 3 ? 0 : -1) << "ansi_ToWBuf room " << c.room;

    char bytes[8];
    std::fill(std::begin(bytes), std::end(bytes), '~');
    const int narrow_result = ansi_FromWBuf(bytes, kSmiley16, c.room);
    EXPECT_EQ(hex(Bytes(bytes, c.bytes.size())), hex(c.bytes)) << "ansi_FromWBuf room " << c.room;
    EXPECT_EQ(bytes[c.bytes.size()], '~') << "ansi_FromWBuf room " << c.room;
    EXPECT_EQ(narrow_result, c.room > 5 ? 0 : -1) << "ansi_FromWBuf room " << c.room;
  }
}

// These writers return how much they wrote and count no terminator in the room: "a" and the euro
// sign need 1 + 3 = 4 bytes and fit into exactly 4.
TEST(Utf8Cuts, CountedWritersStopBetweenCharacters) {
  char bytes[8];
  EXPECT_EQ(utf8_FromW(u"a\u20AC", bytes, 3), 1);
  EXPECT_EQ(utf8_FromW(u"a\u20AC", bytes, 4), 4);
  char16_t units[4];
  EXPECT_EQ(utf8_ToW(kSmiley8, units, 2), 1);
  EXPECT_EQ(utf8_ToW(kSmiley8, units, 3), 3);

  long consumed = -1;
  EXPECT_EQ(utf8_FromWN(kSmiley16, bytes, 3, 4, &consumed), 1);  // the pair needs 4 more
  EXPECT_EQ(consumed, 1);
  // Room for 2 units leaves one after "a", too little for the pair. The consumed count of 1 tells
  // the caller where to go on reading.
  EXPECT_EQ(utf8_ToWN(kSmiley8, units, 5, 2, &consumed), 1);
  EXPECT_EQ(consumed, 1);
}

TEST(Utf8Cuts, PiecesLeaveACutCharacterForTheNextPiece) {
  long consumed = -1;
  char bytes[8];
  // The pair's first half ends the piece: it waits for its partner.
  EXPECT_EQ(utf8_FromWN(kSmiley16, bytes, 2, 8, &consumed), 1);
  EXPECT_EQ(consumed, 1);
  // The next piece starts at the unit that was left over, so the pair is now complete and becomes
  // four bytes.
  EXPECT_EQ(utf8_FromWN(kSmiley16 + 1, bytes, 2, 8, &consumed), 4);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(hex(Bytes(bytes, 4)), "F0 9F 98 80");

  char16_t units[4];
  // The piece ends within the four-byte character, after F0 9F. These bytes are neither replaced
  // nor consumed, unlike in utf8_DupToWN, where a cut end becomes U+FFFD.
  EXPECT_EQ(utf8_ToWN(kSmiley8, units, 3, 4, &consumed), 1);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(utf8_ToWN(kSmiley8 + 1, units, 4, 4, &consumed), 2);
  EXPECT_EQ(consumed, 4);
  // An invalid byte is no cut character: it is replaced and consumed.
  EXPECT_EQ(utf8_ToWN("a\x80", units, 2, 4, &consumed), 2);
  EXPECT_EQ(consumed, 2);
}

// ------------------------------------------------------------ case mapping

TEST(Utf8Case, MapsWithTheSimpleMappings) {
  struct Case {
    const char* text;
    bool upper;
    const char* mapped;
  } cases[] = {
      {"stra\xC3\x9F" "e", true, "STRA\xC3\x9F" "E"},  // ß has no simple upper case
      {"\xCE\xA3", false, "\xCF\x83"},                 // Σ -> σ
      {"\xC3\x80\xC3\x89x", false, "\xC3\xA0\xC3\xA9x"},  // ÀÉx -> àéx
      {"\xE2\x84\xAA", false, "k"},                       // Kelvin sign, delta -8383
      {"\xC4\xB1", true, "I"},                            // dotless ı: shorter
      {"\xCF\xB2", true, "\xCE\xA3"},                     // lunate sigma as in 3.2
      {"\xF0\x90\x90\x80", false, "\xF0\x90\x90\xA8"},    // Deseret, outside the BMP
      {"\xE4\xB8\xAD", true, "\xE4\xB8\xAD"},             // uncased
  };
  for (const Case& c : cases) {
    // The mapping works in place and may change the length: the dotless i shrinks from two bytes
    // to one, so the buffer is larger than the texts.
    char buffer[16];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(c.upper ? utf8_StrUpper(buffer, sizeof buffer) : utf8_StrLower(buffer, sizeof buffer),
              0);
    EXPECT_EQ(hex(Bytes(buffer)), hex(Bytes(c.mapped))) << hex(Bytes(c.text));
  }
}

TEST(Utf8Case, CutsToTheBufferBetweenCharacters) {
  // The text and its terminator fill the buffer before the call. Mapped, it would need 1 + 3 + 1
  // bytes and a terminator, so it is cut after the "A".
  char buffer[4] = "a\xFF" "b";  // the invalid byte grows into U+FFFD
  EXPECT_EQ(utf8_StrUpper(buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "A");
  EXPECT_EQ(utf8_StrUpper(nullptr, 10), -1);
}

TEST(Utf8Case, UnitMappingAndTables) {
  EXPECT_EQ(uc_toupper(u'a'), u'A');
  EXPECT_EQ(uc_tolower(u'A'), u'a');
  EXPECT_EQ(uc_toupper(u'\u00DF'), u'\u00DF');
  EXPECT_EQ(uc_tolower(u'\u212B'), u'\u00E5');  // Angstrom sign, delta -8262
  EXPECT_EQ(uc_toupper(u'\u00FF'), u'\u0178');
  // A single surrogate maps to itself. Letters outside the BMP, such as the Deseret one above, can
  // be mapped when the whole character is seen.
  EXPECT_EQ(uc_tolower(char16_t{0xD801}), char16_t{0xD801});
  // Bisection needs strictly sorted tables.
  for (auto table : {uc_upper_table, uc_lower_table}) {
    // The low 17 bits of an entry are its sort key, so the mask drops the higher bits before
    // comparing. Starting at 1 gives each entry a predecessor, and equal keys fail as well.
    for (size_t i = 1; i < table.size(); ++i)
      ASSERT_LT(table[i - 1] & 0x1FFFF, table[i] & 0x1FFFF) << i;
  }
}

}  // namespace
