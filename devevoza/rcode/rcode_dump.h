// The r-code disassembler: the header, its tables, the block tree and every
// chain, each action decoded by its code, each expression a prefix tree of
// opcode numbers, every handle resolved and texts quoted. The text is
// stable (golden files compare it); faults found on the way are printed
// where they are met, as lines starting with "!!".
#pragma once

#include <string>

#include "devevoza/rcode/rcode_image.h"

std::string rcDisassemble(const RcodeImage& image);
