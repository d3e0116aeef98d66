// The disassembler over the hand-built procedures, against reviewed golden
// files (KV_RCODE_UPDATE_GOLDEN=1 rewrites them), and `kvrcdump` over the
// same image written to a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "devevoza/rcode/rcode_check.h"
#include "devevoza/rcode/rcode_dump.h"
#include "rcode_procedures.h"

namespace {

// The procedure's name is the file name, so names in allProcedures must be unique, and renaming
// one means renaming its golden.
std::filesystem::path goldenPath(const char* name) {
  return std::filesystem::path(KV_RCODE_GOLDEN_DIR) / (std::string(name) + ".txt");
}

// Binary mode keeps line ends as stored, so goldens compare byte for byte. A file that can't be
// opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(RcodeDump, HandBuiltProceduresMatchTheirGoldens) {
  // Only the variable's presence counts; setting it to 0 also rewrites the goldens.
  const bool update = std::getenv("KV_RCODE_UPDATE_GOLDEN") != nullptr;
  for (const NamedProcedure& procedure : allProcedures()) {
    SCOPED_TRACE(procedure.name);
    ImageBuilder b = procedure.build();
    std::string listing = rcDisassemble(b.image());
    if (update) {
      // The temporary stream is closed at the end of the statement. In this mode nothing is
      // compared, so the new files have to be read by a person.
      std::ofstream(goldenPath(procedure.name), std::ios::binary) << listing;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(goldenPath(procedure.name)));
    EXPECT_EQ(listing, readFile(goldenPath(procedure.name)));
  }
}

// The planted-fault table rests on this: a finding in an unchanged procedure could come ahead of
// the planted one.
TEST(RcodeDump, HandBuiltProceduresPassTheChecker) {
  for (const NamedProcedure& procedure : allProcedures()) {
    ImageBuilder b = procedure.build();
    for (const RcFinding& finding : rcCheck(b.image()))
      ADD_FAILURE() << procedure.name << ": " << rcFindingText(finding);
  }
}

TEST(RcodeDump, ImageFileRoundTrips) {
  ImageBuilder b = cursorProcedure();
  std::vector<uint8_t> file = rcImageEncode(b.image());
  RcodeImage decoded;
  ASSERT_TRUE(rcImageDecode(file, &decoded));
  // Equality is judged by the listings, not by comparing the segments' bytes.
  EXPECT_EQ(rcDisassemble(decoded), rcDisassemble(b.image()));
  // A file cut short or of another kind is refused.
  EXPECT_FALSE(rcImageDecode(std::span(file).first(file.size() - 1), &decoded));
  file[0] = 'X';
  EXPECT_FALSE(rcImageDecode(file, &decoded));
}

TEST(RcodeDump, KvrcdumpPrintsTheListingAndTheFindings) {
  ImageBuilder b = findFirstNextProcedure();
  // The process id keeps test processes running at the same time from sharing files.
  auto path = std::filesystem::temp_directory_path() / ("kvrcdump_" + std::to_string(::getpid()) + ".rc");
  std::vector<uint8_t> file = rcImageEncode(b.image());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  auto out = path;
  // Appends to the name without a separator, giving kvrcdump_<pid>.rc.txt beside the image.
  out += ".txt";
  std::string command = std::string(KV_RCDUMP_PATH) + " " + path.string() + " > " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  // Without findings the tool prints the listing and nothing else.
  EXPECT_EQ(readFile(out), rcDisassemble(b.image()));
  // A fault makes the exit status 1 and is listed.
  ProcedureHeader h = b.header();
  // The block's scope element still names table 0, which is now past the header's count.
  h.tableCount = 0;
  b.setHeader(h);
  file = rcImageEncode(b.image());
  // Opening the file again truncates it, so the same command now reads the faulty image.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  int status = std::system(command.c_str());
  // system returns a wait status, not the exit code. WIFEXITED also rules out an end by signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(readFile(out).find("!! scope-table-id"), std::string::npos);
  // The image file doesn't exist, and that has its own exit status, 2, apart from the 1 for
  // findings.
  std::string missing = std::string(KV_RCDUMP_PATH) + " " + path.string() + ".none 2>/dev/null";
  status = std::system(missing.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  std::filesystem::remove(path);
  std::filesystem::remove(out);
}
