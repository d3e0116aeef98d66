// dlcgen <catalogue> <message file>: checks the catalogue and writes the
// message file; any fault in the catalogue stops it with the line named.
// dlcgen --convmap <code-page directory> <file>: writes the code-page table
// file from the byte values of the single-byte code pages.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "convmap.h"
#include "dlcgen.h"

namespace {

bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "dlcgen: cannot read " << path << "\n";
    return false;
  }
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Written beside the target and renamed, so a failed run leaves no half file.
int writeFile(const std::string& path, const std::string& file) {
  std::string partial = path + ".part";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::cerr << "dlcgen: cannot write " << path << "\n";
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}

int writeConvmap(const std::string& directory, const std::string& path) {
  std::vector<dlcgen::SbCodePage> pages;
  std::string error;
  if (!dlcgen::readCodePages(directory, &pages, &error)) {
    std::cerr << "dlcgen: " << error << "\n";
    return 1;
  }
  return writeFile(path, dlcgen::buildConvmap(dlcgen::defaultConvmap(pages)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--convmap") return writeConvmap(argv[2], argv[3]);
  if (argc != 3) {
    std::cerr << "usage: dlcgen <catalogue> <message file>\n"
                 "       dlcgen --convmap <code-page directory> <code-page table file>\n";
    return 2;
  }
  std::string text;
  if (!readFile(argv[1], &text)) return 1;
  std::vector<dlcgen::Message> messages;
  std::string error;
  if (!dlcgen::parseCatalogue(text, &messages, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  return writeFile(argv[2], dlcgen::buildFile(messages));
}
