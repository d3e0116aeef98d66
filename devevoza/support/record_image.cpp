/*
 * Checks a 6-byte header, then walks the descriptor's elements while a decoder moves two positions
 * in step, one through the image's body and one through the record. The decoder lists the pool
 * blocks it makes for variable-length fields, so that a failure part way can give them back. The
 * first non-zero status stops the walk, and success also needs the record filled to its exact
 * size.
 */
#include "devevoza/support/record_image.h"

#include <cstring>
#include <vector>

#include "devevoza/support/byte_order.h"
#include "devevoza/support/pool.h"

namespace {

constexpr size_t kHeaderLength = 6;
constexpr uint16_t kNoText = 0xFFFF;

class Decoder {
 public:
  Decoder(const uint8_t* body, size_t bodyLength, uint8_t* record, size_t recordSize, Pool* pool,
          ImageConvert convert)
      : in_(body), inEnd_(body + bodyLength), out_(record), recordSize_(recordSize), pool_(pool),
        convert_(convert) {}

  int element(const ImageElement& e) {
    for (int n = 0; n < e.repeat; ++n) {
      // filled_ grows only after an item succeeds, so this bound covers the whole field that item
      // writes. A repeat of 0 consumes and fills nothing.
      if (filled_ + e.size > recordSize_) return kImgSizeMismatch;
      if (int status = item(e)) return status;
      filled_ += e.size;
    }
    return 0;
  }
  size_t filled() const { return filled_; }
  void releaseTexts() {
    for (void* text : texts_) poolFree(pool_, text);
  }

 private:
  bool take(size_t n, const uint8_t*& from) {
    // Compares with the bytes left before moving, so in_ never passes inEnd_ and stays put on
    // failure.
    if (static_cast<size_t>(inEnd_ - in_) < n) return false;
    from = in_;
    in_ += n;
    return true;
  }

  int item(const ImageElement& e) {
    uint8_t* field = out_ + filled_;
    const uint8_t* from = nullptr;
    switch (e.kind) {
      case kImgTextFixed:
      case kImgBytes:
        if (!take(e.size, from)) return kImgTooShort;
        std::memcpy(field, from, e.size);
        if (e.kind == kImgTextFixed && convert_) convert_(reinterpret_cast<char*>(field), e.size);
        return 0;
      case kImgInt16:
        return fixed(field, e.size, 2);
      case kImgInt32:
        return fixed(field, e.size, 4);
      case kImgByte:
        return fixed(field, e.size, 1);
      case kImgText:
      case kImgRaw:
        return block(field, e);
      case kImgSkip:
        // Takes no input and leaves the field's bytes as they were, though element still counts
        // its size.
        return 0;
      default:
        return kImgUnknownKind;
    }
  }

  int fixed(uint8_t* field, size_t fieldSize, size_t width) {
    const uint8_t* from = nullptr;
    if (fieldSize != width) return kImgSizeMismatch;
    if (!take(width, from)) return kImgTooShort;
    if (width == 2) storeNative(field, static_cast<int16_t>(getU16BE(from)));
    else if (width == 4) storeNative(field, static_cast<int32_t>(getU32BE(from)));
    else *field = *from;
    return 0;
  }

  template <typename T>
  static void storeNative(uint8_t* field, T value) {
    // Copied bytewise because the field's offset need not be aligned for T.
    std::memcpy(field, &value, sizeof value);
  }

  int block(uint8_t* field, const ImageElement& e) {
    if (e.size != sizeof(void*)) return kImgSizeMismatch;
    const uint8_t* from = nullptr;
    if (!take(2, from)) return kImgTooShort;
    const uint16_t length = getU16BE(from);
    void* copy = nullptr;
    // The marker 0xFFFF stores a null pointer, while length 0 stores a real but empty block. For a
    // text, the bytes 00 02 41 42 give length 2 and a request for 3 bytes, the last one for the
    // NUL.
    if (length != kNoText) {
      if (!take(length, from)) return kImgTooShort;
      const bool text = e.kind == kImgText;
      copy = poolAllocBlkNoFail(pool_, length + (text ? 1 : 0));
      if (!copy) return kImgNoMemory;
      texts_.push_back(copy);
      std::memcpy(copy, from, length);
      if (text) {
        static_cast<char*>(copy)[length] = '\0';
        if (convert_) convert_(static_cast<char*>(copy), length);
      }
    }
    storeNative(field, copy);
    return 0;
  }

  const uint8_t* in_;
  const uint8_t* inEnd_;
  uint8_t* out_;
  size_t recordSize_;
  size_t filled_ = 0;
  Pool* pool_;
  ImageConvert convert_;
  std::vector<void*> texts_;
};

}  // namespace

int utUnmarshal(const uint8_t* image, size_t length, void** record, const ImageDescriptor* descriptor,
                Pool* pool, ImageConvert convert) {
  if (length < kHeaderLength) return kImgTooShort;
  if (getU16BE(image) != descriptor->recordId) return kImgWrongRecord;
  if (getU16BE(image + 2) != kHeaderLength) return kImgBadHeader;
  const size_t bodyLength = getU16BE(image + 4);
  // Bytes after the body are accepted and ignored: a body of 10 needs at least 16 bytes and
  // returns 16.
  if (length < kHeaderLength + bodyLength) return kImgTooShort;
  // An empty body succeeds before anything is allocated, so a null *record stays null.
  if (bodyLength == 0) return static_cast<int>(kHeaderLength);

  const bool made = *record == nullptr;
  if (made) {
    *record = poolAllocBlkNoFail(pool, descriptor->recordSize);
    if (!*record) return kImgNoMemory;
  }
  Decoder decoder(image + kHeaderLength, bodyLength, static_cast<uint8_t*>(*record), descriptor->recordSize,
                  pool, convert);
  int status = 0;
  for (const ImageElement* e = descriptor->elements; e->kind != kImgEnd && status == 0; ++e)
    status = decoder.element(*e);
  // Catches a descriptor whose elements end short of the record; element has already refused any
  // that run past it.
  if (status == 0 && decoder.filled() != descriptor->recordSize) status = kImgSizeMismatch;
  if (status != 0) {
    decoder.releaseTexts();
    if (made) {
      poolFree(pool, *record);
      *record = nullptr;
    }
    return status;
  }
  return static_cast<int>(kHeaderLength + bodyLength);
}
