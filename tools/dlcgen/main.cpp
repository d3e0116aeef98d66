// dlcgen <catalogue> <message file>: checks the catalogue and writes the
// message file; any fault in the catalogue stops it with the line named.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "dlcgen.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: dlcgen <catalogue> <message file>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "dlcgen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<dlcgen::Message> messages;
  std::string error;
  if (!dlcgen::parseCatalogue(text.str(), &messages, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::string file = dlcgen::buildFile(messages);
  // Written beside the target and renamed, so a failed run leaves no half file.
  std::string partial = std::string(argv[2]) + ".part";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out || std::rename(partial.c_str(), argv[2]) != 0) {
    std::cerr << "dlcgen: cannot write " << argv[2] << "\n";
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
