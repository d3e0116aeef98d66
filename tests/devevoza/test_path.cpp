// Path normalisation (double-byte aware), absolute paths and the small path
// helpers.
#include <cstring>
#include <filesystem>
#include <string>

#include "devevoza/support/path.h"
#include "io_fixture.h"

namespace {

// Feeds tables of names to the path helpers and compares the rewritten text, including the exact
// limits of small buffers. Several helpers edit the caller's buffer in place, so tests copy each
// input into a writable array first. Results use "/" as separator, whichever slash came in.
// Double-byte tests switch the code page before calling, because the same bytes would otherwise be
// read as separators and dots.
class PathTest : public dvztest::IoTest {
 protected:
  static std::string normalised(const std::string& in) {
    // Edited in place, so the input is copied to a writable buffer; it must be shorter than
    // kPathMax, as strcpy does not check.
    char buffer[kPathMax];
    std::strcpy(buffer, in.c_str());
    pathNormalise(buffer);
    return buffer;
  }
};

TEST_F(PathTest, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // For "a/b/../../.." the first ".." removes b, the second removes a, and the third has nothing
  // left to remove and stays. After a drive prefix the rules go on as usual.
  const Case cases[] = {
      {"../a/./b/../c", "../a/c"},
      {"a//b", "a/b"},
      {"a\\\\b\\c\\", "a/b/c"},
      {"/", "/"},
      {"./a", "a"},
      {"a/..", ""},
      {"a/b/../../..", ".."},
      {"/../a", "/../a"},           // nothing before ".." to remove
      {".a/../b", ".a/../b"},       // a component beginning with "." stays
      {"X:\\a\\..\\b", "X:/b"},
      {"X:a//b/", "X:a/b"},
      {"//server/x/./y/", "//server/x/./y"},  // a network name keeps its form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalised(c.in), c.out);
  }
}

TEST_F(PathTest, NormalisationNeverSplitsADoubleByteCharacter) {
  use_double_byte_code_page();
  // The trail bytes "\" and "." belong to their characters.
  EXPECT_EQ(normalised("d\x81\\e\\f"), "d\x81\\e/f");
  // \x81 and the dot after it form one character, so this component is an ordinary name, which the
  // following ".." removes.
  EXPECT_EQ(normalised("a/\x81./../b"), "a/b");
  EXPECT_STREQ(pathBaseName("a/\x81\\b"), "\x81\\b");
}

TEST_F(PathTest, AbsolutePaths) {
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* name;
    const char* suffix;
    std::string out;
  };
  // The current directory goes in after a drive letter, while a name with a longer prefix before
  // the colon is left as it is.
  const Case cases[] = {
      {"x/../y", nullptr, cwd + "/y"},
      {"/abs//z", ".p", "/abs/z.p"},
      {"C:rel", nullptr, "C:" + cwd + "/rel"},
      {"dev:/x", nullptr, "dev:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[kPathMax];
    ASSERT_TRUE(pathMakeAbsolute(out, sizeof out, c.name, c.suffix));
    EXPECT_EQ(std::string(out), c.out);
  }
  // Room for seven characters and the terminator. "/abcdefgh" has nine characters and is refused.
  char small[8];
  EXPECT_FALSE(pathMakeAbsolute(small, sizeof small, "/abcdefgh", nullptr));
  // The input has 17 characters, but its normalised form "/abcdef" has seven and fits exactly, so
  // the limit applies to the result.
  EXPECT_TRUE(pathMakeAbsolute(small, sizeof small, "/a/b/../../abcdef", nullptr));
  EXPECT_STREQ(small, "/abcdef");
}

TEST_F(PathTest, Predicates) {
  struct Case {
    const char* path;
    bool isExplicit;
    const char* base;
  };
  // A name is explicit when it starts at a root, a drive, "." or ".." as a whole component; ".a"
  // and "..." are ordinary names. The base name of a bare drive is ".".
  const Case cases[] = {
      {".", true, "."},     {"..", true, ".."},     {"/a", true, "a"},     {"\\a", true, "a"},
      {"./a", true, "a"},   {".\\a", true, "a"},    {"../a", true, "a"},   {"C:a", true, "a"},
      {"C:", true, "."},    {"a/b\\c", false, "c"}, {".a", false, ".a"},   {"...", false, "..."},
      {"ab:c/C:d", false, "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathIsExplicit(c.path), c.isExplicit);
    EXPECT_STREQ(pathBaseName(c.path), c.base);
  }
  EXPECT_TRUE(pathHasSuffix("dir/x.P", ".p"));
  EXPECT_FALSE(pathHasSuffix("dir/.p", ".p"));  // the name must be longer than the suffix
  EXPECT_FALSE(pathHasSuffix("x.p/y", ".p"));
  // Case and the kind of slash are both ignored by this comparison, whereas pathCmp below ignores
  // case alone.
  EXPECT_EQ(utStrCmpWild("A\\b/C", "a/B\\c"), 0);
  EXPECT_EQ(utStrCmpWild("a", "b"), -1);
  EXPECT_EQ(utStrCmpWild("ab", "a"), 1);
  EXPECT_EQ(pathCmp("Lib.PL", "lib.pl"), 0);
  EXPECT_EQ(pathCmp("a/b", "a\\b"), -1);  // separators are plain characters here
  EXPECT_EQ(utStrLen2("abc"), 3u);
}

TEST_F(PathTest, Editing) {
  char p[16];
  auto set = [&](const char* text) { std::strcpy(p, text); };

  set("x.P");
  EXPECT_TRUE(pathCutSuffix(p, ".p"));
  EXPECT_STREQ(p, "x");
  EXPECT_FALSE(pathCutSuffix(p, ".p"));

  set("x.R");
  // An ending that differs just in case is kept. Any other extension also stays, and the new one
  // is added after it, giving "x.R.p".
  pathReplaceExt(p, sizeof p, ".r");
  EXPECT_STREQ(p, "x.R");
  pathReplaceExt(p, sizeof p, ".p");
  EXPECT_STREQ(p, "x.R.p");

  // These are empty or already end in a separator or drive colon, so nothing is added and the
  // answer is false.
  for (const char* kept : {"", "a/", "a\\", "C:"}) {
    set(kept);
    EXPECT_FALSE(pathHasDir(p, sizeof p));
    EXPECT_STREQ(p, kept);
  }
  set("a");
  EXPECT_TRUE(pathHasDir(p, sizeof p));
  EXPECT_STREQ(p, "a/");
  set("abcdefghijklmno");
  // Fifteen characters and the terminator fill the 16 bytes, leaving no place for a slash.
  EXPECT_FALSE(pathHasDir(p, sizeof p)) << "no room";

  set("a\\b");
  pathAppend(p, sizeof p, "\\c\\d");
  EXPECT_STREQ(p, "a/b/c/d");
  // No separator is put between the parts. Seven characters are present, so eight of the ten
  // digits fit before the terminator and the rest are cut.
  pathAppend(p, sizeof p, "0123456789");
  EXPECT_STREQ(p, "a/b/c/d01234567");

  set("d.x/n.tar.gz");
  pathStripExt(p);
  EXPECT_STREQ(p, "d.x/n.tar");
  set("d.x/n");
  // The dot belongs to the directory, so the name has no extension to strip.
  pathStripExt(p);
  EXPECT_STREQ(p, "d.x/n");

  // The pointer is to the character before the last dot, or to the last character of a name
  // without a dot.
  EXPECT_EQ(*pathLastDot("n.tar.gz"), 'r');
  EXPECT_EQ(*pathLastDot("name"), 'e');

  char small[4];
  EXPECT_EQ(pathCopyMb(small, sizeof small, "abc"), 0);
  EXPECT_STREQ(small, "abc");
  // Four characters need five bytes. The copy is given up whole, leaving an empty string rather
  // than a cut one, and the answer is not 0.
  EXPECT_EQ(pathCopyMb(small, sizeof small, "abcd"), 4);
  EXPECT_STREQ(small, "");

  set("a\\b/c");
  // Whatever its name suggests, the result has forward slashes.
  pathToBackslash(p);
  EXPECT_STREQ(p, "a/b/c");
}

TEST_F(PathTest, ListEntries) {
  const char* cursor = "a,,bcdef";
  char entry[4];
  EXPECT_EQ(pathListNext(&cursor, entry, sizeof entry), 1u);
  EXPECT_STREQ(entry, "a");
  // An empty entry returns 0, and so does a finished list; the cursor tells them apart, being null
  // once the last entry has been taken.
  EXPECT_EQ(pathListNext(&cursor, entry, sizeof entry), 0u);
  EXPECT_STREQ(entry, "");
  EXPECT_EQ(pathListNext(&cursor, entry, sizeof entry), 5u);  // the full length, cut to fit
  EXPECT_STREQ(entry, "bcd");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(pathListNext(&cursor, entry, sizeof entry), 0u);
}

}  // namespace
