// The one walk over a procedure's r-code that both the disassembler and the
// checker use: it lists what it decodes and collects what it finds wrong.
#pragma once

#include <string>
#include <vector>

#include "devevoza/rcode/rcode_check.h"
#include "devevoza/rcode/rcode_image.h"

struct RcWalkResult {
  std::string listing;
  std::vector<RcFinding> findings;
};

RcWalkResult rcWalk(const RcodeImage& image);
