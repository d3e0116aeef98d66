/*
 * Keeps the listing text from one rcWalk pass over the image.
 */
#include "devevoza/rcode/rcode_dump.h"

#include "devevoza/rcode/rcode_walk.h"

std::string rcDisassemble(const RcodeImage& image) { return rcWalk(image).listing; }
