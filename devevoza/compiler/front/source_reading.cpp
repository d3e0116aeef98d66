/*
 * Delivers the bytes of a source file through its frame's stream, undoing a byte-wise cipher when
 * the first byte marks the file as encrypted. cmpOpenSourceStream has to run before the first
 * cmpReadSourceChar: it sets the frame's encrypted flag and starting cipher state and leaves the
 * stream at the first content byte. Each later read of an encrypted source moves that state on by
 * one byte, so the bytes must be read in order. cmpEncryptSource takes the same steps in the other
 * direction.
 */
#include "devevoza/compiler/front/source_reading.h"

#include <array>
#include <cstdio>

#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/md5_digest.h"
#include "devevoza/support/stream.h"

Md5Context* cmpSourceDigest = nullptr;

namespace {

constexpr uint8_t kEncryptedMarkA = 17;
constexpr uint8_t kEncryptedMarkB = 19;
constexpr char kSourceKey[9] = "Dvz9Src!";
constexpr uint16_t kSeedA = 0x5A3C;
constexpr uint16_t kSeedB = 0xC3A5;

// The 16-byte key schedule derived from the text key.
constexpr std::array<uint8_t, 16> keySchedule() {
  // From i = 9 the product outgrows a byte and the cast keeps its low bits: 9 * 0x1D is 0x105 and
  // contributes 0x05.
  std::array<uint8_t, 16> schedule{};
  for (int i = 0; i < 16; ++i)
    schedule[i] = static_cast<uint8_t>(kSourceKey[i % 8] ^ (i * 0x1D) ^ (i >= 8 ? 0xA5 : 0));
  return schedule;
}
constexpr std::array<uint8_t, 16> kSchedule = keySchedule();

uint16_t seedFor(uint8_t marker) { return marker == kEncryptedMarkA ? kSeedA : kSeedB; }

// State 0x1234 takes schedule entry 4 and XORs it with 0x12.
uint8_t maskOf(uint16_t state) {
  return static_cast<uint8_t>(kSchedule[state & 15] ^ (state >> 8));
}

// The feedback follows the encrypted byte, so both directions advance alike.
uint16_t advance(uint16_t state, uint8_t cipherByte) { return crc16Arc(state, &cipherByte, 1); }

}  // namespace

int cmpReadSourceChar(SourceFrame* frame) {
  int raw = strmGetc(frame->stream);
  if (raw < 0) return -1;
  auto byte = static_cast<uint8_t>(raw);
  if (cmpSourceDigest != nullptr) md5UpdateByte(cmpSourceDigest, byte);
  if (!frame->encrypted) return byte;
  // The mask has to come from the state as it was before this byte moves it on.
  uint8_t plain = byte ^ maskOf(frame->cipherState);
  frame->cipherState = advance(frame->cipherState, byte);
  return plain;
}

int cmpOpenSourceStream(SourceFrame* frame) {
  int first = strmGetc(frame->stream);
  if (first == kEncryptedMarkA || first == kEncryptedMarkB) {
    Stream* reopened = strmOpenSource(frame->fileName.c_str(), "rb", frame->stream);
    if (reopened != nullptr) {
      frame->stream = reopened;
      strmGetc(frame->stream);
      frame->encrypted = true;
      frame->cipherState = seedFor(static_cast<uint8_t>(first));
      return 0;
    }
    // The stream was closed by the failed reopen: the source reads as empty.
    frame->stream = nullptr;
    return 0;
  }
  frame->encrypted = false;
  strmSeek(frame->stream, 0, SEEK_SET);
  return 0;
}

// The marker must be 17 or 19, since cmpOpenSourceStream takes any other first byte for plain
// text. An empty source gives the marker alone.
std::string cmpEncryptSource(const std::string& source, uint8_t marker) {
  std::string out(1, static_cast<char>(marker));
  uint16_t state = seedFor(marker);
  for (char c : source) {
    auto cipherByte = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ maskOf(state));
    out.push_back(static_cast<char>(cipherByte));
    state = advance(state, cipherByte);
  }
  return out;
}
