// The bytes of a file source: a running MD5 digest of the raw source when
// the compile asks for it, and the decryption of an encrypted source (first
// byte 17 or 19).
#pragma once

#include <cstdint>
#include <string>

struct Stream;
struct SourceFrame;
struct Md5Context;

// The digest fed with every raw source byte; null when none is asked for.
extern Md5Context* cmpSourceDigest;

// The next byte of the frame's file (0 to 255), decrypted when the frame is
// encrypted, or -1 at the end of the file.
int cmpReadSourceChar(SourceFrame* frame);
// Examines the first byte of a newly opened source: an encrypted source is
// reopened unconverted behind its first byte, anything else is read again
// from its start. 0.
int cmpOpenSourceStream(SourceFrame* frame);
// The encrypted form of a source text (first byte `marker`, 17 or 19), the
// inverse of the decryption, for tools and tests.
std::string cmpEncryptSource(const std::string& source, uint8_t marker);
