#include <cstdio>
#include <cstdlib>
#include <string>

#include "devevoza/session/cp_tables.h"
#include "kvdb.h"

namespace {

// The code-page table file of the installation the database is made for:
// DLC's, else the build tree's. A database's name keys are the sort forms
// of its collation, which this file holds.
std::string codePageTableFile() {
  const char* dlc = std::getenv("DLC");
  return std::string(dlc && *dlc ? dlc : KV_DLC_DIR) + "/convmap.cp";
}

}  // namespace

int main(int argc, char** argv) {
  // Without the file, creating a database fails with the collation's
  // message; the other commands need no collation.
  cpOpenTableFile(codePageTableFile().c_str());
  return kvdbMain(argc, argv, stdout, stderr);
}
