// kvrcdump FILE: prints the disassembly of an r-code image file or of a .r
// file. Exit
// status 0 when the checker finds nothing, 1 when it finds faults (they are
// in the listing as "!!" lines), 2 when the file cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "devevoza/rcode/rcode_dump.h"
#include "devevoza/rcode/rcode_file.h"
#include "devevoza/rcode/rcode_walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvrcdump FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvrcdump: cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RcodeImage image;
  if (!rcImageDecode(file, &image) && !rcFileImage(file, &image)) {
    std::fprintf(stderr, "kvrcdump: %s is no r-code image file\n", argv[1]);
    return 2;
  }
  RcWalkResult walk = rcWalk(image);
  std::fwrite(walk.listing.data(), 1, walk.listing.size(), stdout);
  return walk.findings.empty() ? 0 : 1;
}
