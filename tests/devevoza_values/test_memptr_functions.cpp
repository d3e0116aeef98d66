// Byte access to MEMPTR and RAW values through the evaluator: the edge
// cases of each operator, and a long random run against a byte-array model
// (the sanitizers watch every access).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/handle_table.h"
#include "devevoza/runtime/values.h"
#include "devevoza/support/heap.h"
#include "expr_trees.h"

namespace {

using namespace exprtest;

// A RAW constant of the bytes.
Bytes R(const std::string& bytes) {
  // The data is padded with zeros to at least 8 bytes, while head.length keeps the true count:
  // R("abc") has length 3 and 8 data bytes, R("") length 0 and 8 zeros.
  ValueCell head{};
  head.type = kTypeRaw;
  head.length = static_cast<int16_t>(bytes.size());
  std::string data = bytes;
  data.resize(std::max<size_t>(data.size(), 8), '\0');
  return constantOf(head, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// A MEMPTR constant naming the descriptor.
Bytes M(MemptrDesc* block) {
  // The constant carries a handle to the descriptor, not a copy of it, so the block must outlive
  // every evaluation of the tree, and what the operators change shows in the block.
  ValueCell head{};
  valSetHandle(block, &head);
  return constantOf(head, head.value, 8);
}

std::string hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Keeps the descriptors that the trees refer to and turns results into text. The base fixture is
// set up first and torn down last, after the blocks have given back their memory.
class MemptrFunctions : public ExprEval {
 protected:
  void SetUp() override {
    ExprEval::SetUp();
    hdlTableInit();
  }
  void TearDown() override {
    for (MemptrDesc& block : blocks) memptrRelease(&block);
    ExprEval::TearDown();
  }
  // A descriptor with `size` zeroed bytes (none for 0).
  MemptrDesc* block(int32_t size, int32_t order = 0) {
    // Size 0 leaves the descriptor without memory, the state in which PUT-BYTE fails with 2914.
    // With order 0, GET-BYTE-ORDER reports 1.
    MemptrDesc& b = blocks.emplace_back();
    if (size > 0) memptrAlloc(&b, static_cast<size_t>(size));
    b.byteOrder = order;
    return &b;
  }
  // A RAW result's bytes as hexadecimal, or describe()'s text otherwise.
  std::string rawEval(const Bytes& tree) {
    ExprContext context;
    context.segment = tree.data();
    context.segmentSize = tree.size();
    dvzfake::reset();
    ValueCell* v = exprEval(tree.data(), context);
    // Null, unknown and non-RAW results go to describe(), which gives texts such as ? or
    // fail:1829. The text is complete before tstkRelease(mark), so v is not read after the
    // release.
    std::string out = v && v->type == kTypeRaw && !(v->flags & kCellUnknown) ? "raw:" + hex(v->value, v->length)
                                                                             : describe(v);
    tstkRelease(mark);
    return out;
  }
  // A deque leaves its elements in place when emplace_back adds another, so the pointers block()
  // returned stay valid; a vector could move them.
  std::deque<MemptrDesc> blocks;
};

// Reading back would succeed even if both orders stored the same bytes, so the test also looks at
// the memory: 1 is 00 00 00 01 with order 2 and 01 00 00 00 with order 1, the latter on a host
// that stores the low byte first.
TEST_F(MemptrFunctions, IntegersInBothByteOrders) {
  MemptrDesc* big = block(4, 2);
  MemptrDesc* host = block(4, 1);
  runCases({
      {"PUT-LONG big-endian", N(177, {M(big), I(1), I(1)}), "type11"},
      {"GET-LONG big-endian", N(176, {M(big), I(1)}), "1"},
      {"PUT-LONG host order", N(177, {M(host), I(1), I(1)}), "type11"},
      {"GET-LONG host order", N(176, {M(host), I(1)}), "1"},
  });
  EXPECT_EQ(hex(big->data, 4), "00000001");
  EXPECT_EQ(hex(host->data, 4), "01000000");
  // The puts of 65535 at positions 1 and 3 fill all four bytes. Past the end a read gives the
  // unknown value and a write fails with 4791; GET-LONG at 2 already counts as past, since it
  // needs bytes 2 to 5 of 4.
  MemptrDesc* m = block(4);
  runInBothSessions({
      {"PUT-SHORT 65535", N(179, {M(m), I(1), I(65535)}), "type11"},
      {"PUT-UNSIGNED-SHORT 65535", N(228, {M(m), I(3), I(65535)}), "type11"},
      {"GET-SHORT", N(178, {M(m), I(1)}), "-1"},
      {"GET-UNSIGNED-SHORT", N(227, {M(m), I(3)}), "65535"},
      {"GET-BYTE past the size", N(144, {M(m), I(5)}), "?"},
      {"GET-LONG running past the size", N(176, {M(m), I(2)}), "?"},
      {"PUT-BYTE past the size", N(145, {M(m), I(5), I(1)}), "fail:4791"},
      {"position 0", N(144, {M(m), I(0)}), "fail:1830"},
      {"an unknown position", N(144, {M(m), U()}), "fail:4391"},
      {"an unknown value", N(145, {M(m), I(1), U()}), "fail:4391"},
      {"PUT-DOUBLE", N(175, {M(block(8)), I(1), D("2.5")}), "type11"},
      {"GET-FLOAT of zeros", N(190, {M(block(4)), I(1)}), "dec:0"},
  });
  EXPECT_EQ(hex(m->data, 4), "ffffffff");
}

// On a RAW operand a put returns the changed value, so each line starts from its own constant. A
// write past the end fills the gap with zeros: byte 10 of the 3-byte abc leaves six between.
TEST_F(MemptrFunctions, RawValuesGrowAsBytesAreWritten) {
  EXPECT_EQ(rawEval(N(145, {R("abc"), I(10), I(255)})), "raw:616263000000000000ff");
  EXPECT_EQ(rawEval(N(177, {R(""), I(1), I(258)})), "raw:02010000");
  // Without a count the string is written with its NUL and the value ends there: a, x, y, 00, with
  // def gone. With count 1, on the next line, x replaces b and the other bytes stay.
  EXPECT_EQ(rawEval(N(193, {R("abcdef"), I(2), C("xy")})), "raw:61787900");
  EXPECT_EQ(rawEval(N(249, {R("abcdef"), I(2), C("xy"), I(1)})), "raw:617863646566");
  EXPECT_EQ(rawEval(N(146, {R("abc"), I(5)})), "raw:6162630000");
  EXPECT_EQ(rawEval(N(146, {R("abc"), I(-1)})), "raw:");
  EXPECT_EQ(rawEval(N(247, {R("ab"), I(2), R("xyz")})), "raw:6178797a");
  EXPECT_EQ(rawEval(N(248, {R("abcd"), I(2), I(2)}, kTypeRaw)), "raw:6263");
  EXPECT_EQ(rawEval(N(248, {R("abcd"), I(4), I(2)}, kTypeRaw)), "?");
  EXPECT_EQ(rawEval(N(144, {R("abc"), I(4)})), "?");
  EXPECT_EQ(rawEval(N(145, {R("abc"), I(40000), I(1)})), "fail:1829");
  // The operators of MEMPTR memory refuse a RAW value.
  EXPECT_EQ(rawEval(N(188, {R("abc"), I(1)})), "fail:2915");
  EXPECT_EQ(rawEval(N(189, {R("abc")})), "fail:2916");
  EXPECT_EQ(rawEval(N(194, {R("abc")})), "fail:2917");
}

// A missing length runs to the end of the value: from position 5 of abcdef that is ef. Position 0
// and a negative length fail, each with its own number, while an unknown position gives the
// unknown value.
TEST_F(MemptrFunctions, RawRangesOfAValue) {
  EXPECT_EQ(rawEval(N(147, {R("abcdef"), I(2), I(3)})), "raw:626364");
  EXPECT_EQ(rawEval(N(147, {R("abcdef"), I(5)})), "raw:6566");
  EXPECT_EQ(rawEval(N(147, {C("abc")})), "raw:616263");
  EXPECT_EQ(rawEval(N(147, {R("abc"), I(0)})), "fail:1827");
  EXPECT_EQ(rawEval(N(147, {R("abc"), I(1), I(-1)})), "fail:1828");
  EXPECT_EQ(rawEval(N(147, {R("abc"), U()})), "?");
  // The assignment form evaluates its new value first and returns it.
  Bytes tree = N(148, {I(0), R("xy"), I(2), I(1)});
  ExprContext context;
  context.segment = tree.data();
  context.segmentSize = tree.size();
  RawRange range;
  // Called directly, so the range can be looked at without an assignment. The length 1 does not
  // shorten the returned value, still both bytes of xy, and lengthAbsent is false because a fourth
  // operand is present.
  ValueCell* value = rawRangeArgs(tree.data(), context, &range);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(hex(value->value, static_cast<size_t>(value->length)), "7879");
  EXPECT_EQ(range.position, 2);
  EXPECT_EQ(range.length, 1);
  EXPECT_FALSE(range.lengthAbsent);
}

// Bits are numbered from 1 at the low end, so n bits at position p end at p + n - 1, which may not
// pass 32. Three bits at 5 hold 7 shifted left by 4, which is 112; two bits at 31 hold 3 shifted
// by 30, 0xC0000000, or -1073741824 as a signed number.
TEST_F(MemptrFunctions, BitFields) {
  runInBothSessions({
      {"PUT-BITS past bit 32", N(245, {I(0), I(32), I(2), I(3)}), "fail:9219"},
      {"PUT-BITS up to bit 32", N(245, {I(0), I(31), I(2), I(3)}), "-1073741824"},
      {"PUT-BITS of 33 bits", N(245, {I(0), I(1), I(33), I(3)}), "fail:9219"},
      {"PUT-BITS", N(245, {I(0), I(5), I(3), I(7)}), "112"},
      {"PUT-BITS keeps the other bits", N(245, {I(-1), I(1), I(4), I(0)}), "-16"},
      {"GET-BITS of all 32", N(246, {I(-5), I(1), I(32)}), "-5"},
      {"GET-BITS", N(246, {I(112), I(5), I(3)}), "7"},
      {"GET-BITS with count 0", N(246, {I(1), I(1), I(0)}), "?"},
      {"GET-BITS position 0", N(246, {I(1), I(0), I(1)}), "fail:9219"},
  });
}

TEST_F(MemptrFunctions, SizesPointersAndByteOrder) {
  // The cases share m and build on each other, so their order matters: the second SET-SIZE leaves
  // the 100 bytes as they are, and size 0 frees them.
  MemptrDesc* m = block(0);
  runCases({
      {"PUT-BYTE without memory", N(145, {M(m), I(1), I(1)}), "fail:2914"},
      {"SET-SIZE 100", N(188, {M(m), I(100)}), "type11"},
      {"SET-SIZE 200 keeps the memory", N(188, {M(m), I(200)}), "type11"},
      {"GET-SIZE", N(189, {M(m)}), "100"},
      {"SET-SIZE 0", N(188, {M(m), I(0)}), "type11"},
      {"GET-SIZE after freeing", N(189, {M(m)}), "0"},
      {"GET-POINTER-VALUE without memory", N(194, {M(m)}), "0"},
      {"SET-BYTE-ORDER 4", N(243, {M(m), I(4)}), "fail:9259"},
      {"SET-BYTE-ORDER 3", N(243, {M(m), I(3)}), "type11"},
      {"GET-BYTE-ORDER", N(244, {M(m)}), "3"},
      {"GET-BYTE-ORDER of a new MEMPTR is the host's", N(244, {M(block(0))}), "1"},
  });
  // A pointer value names live memory, never an address; the memory's size
  // bounds the MEMPTR that takes it.
  MemptrDesc* owner = block(4);
  MemptrDesc* view = block(0);
  const std::string pointer = eval(N(194, {M(owner)}));
  // stoi throws on a text such as ?, so the test cannot go on without a number. The next check
  // shows it to be the owner's entry in the handle table.
  const int32_t number = std::stoi(pointer);
  EXPECT_EQ(number, static_cast<int32_t>(hdlGetOrAdd(owner, kMemptrHandleTag)));
  // A write through the view at position 4 is seen by the owner. Two numbers are refused with
  // 2914: one shaped like an address, and a table entry added under tag 3 instead of the MEMPTR
  // tag.
  runCases({
      {"SET-POINTER-VALUE", N(226, {M(view), I(number)}), "type11"},
      {"the view writes the owner's memory", N(145, {M(view), I(4), I(9)}), "type11"},
      {"the owner reads it", N(144, {M(owner), I(4)}), "9"},
      {"the view's bound is the owner's size", N(145, {M(view), I(5), I(9)}), "fail:4791"},
      {"the view's size", N(189, {M(view)}), "4"},
      {"an address-like value", N(226, {M(view), I(0x7fff0000)}), "fail:2914"},
      {"a handle of another kind", N(226, {M(view), I(static_cast<int32_t>(hdlAdd(nullptr, 3)))}), "fail:2914"},
  });
  // Once the owner frees its memory the view has none.
  runCases({
      {"the owner frees", N(188, {M(owner), I(0)}), "type11"},
      {"the view finds no memory", N(144, {M(view), I(1)}), "fail:2914"},
      {"the view's size is 0", N(189, {M(view)}), "0"},
      {"SET-POINTER-VALUE 0", N(226, {M(view), I(0)}), "type11"},
  });
}

TEST_F(MemptrFunctions, GetStringStopsAtTheNulOrTheSize) {
  // memcpy with a count of 6 copies past the NUL inside the literal, where a string copy would
  // stop. PUT-STRING of xy at 5 fails because it would need bytes 5 to 7 of 6.
  MemptrDesc* m = block(6);
  std::memcpy(m->data, "ab\0def", 6);
  runInBothSessions({
      {"up to the NUL", N(192, {M(m), I(1)}), "'ab'"},
      {"no NUL in the remaining bytes", N(192, {M(m), I(4)}), "'def'"},
      {"a count", N(250, {M(m), I(4), I(2)}), "'de'"},
      {"a count clipped to the size", N(250, {M(m), I(5), I(9)}), "'ef'"},
      {"past the size", N(192, {M(m), I(7)}), "?"},
      {"PUT-STRING needs room for the NUL", N(193, {M(m), I(5), C("xy")}), "fail:4791"},
  });
  // GET-BYTES into a MEMPTR: a new block of its own, owned by nobody yet.
  Bytes tree = N(248, {M(m), I(4), I(3)}, kTypeMemptr);
  ExprContext context;
  context.segment = tree.data();
  context.segmentSize = tree.size();
  ValueCell* copy = exprEval(tree.data(), context);
  ASSERT_NE(copy, nullptr);
  auto* made = static_cast<MemptrDesc*>(valGetHandle(copy));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->kind, kMemoryBlockUnowned);
  EXPECT_EQ(hex(made->data, static_cast<size_t>(made->size)), "646566");
  // This block is not in blocks, so TearDown will not free it. The bytes go first, since the
  // descriptor that utHeapFree gives back holds the pointer to them.
  memptrRelease(made);
  utHeapFree(made);
}

// A model of the byte family: MEMPTRs with their own memory or a view of
// another's, RAW values as byte strings.
struct ModelMemptr {
  std::optional<std::vector<uint8_t>> own;
  // True after SET-POINTER-VALUE, also for the value 0; owner is then -1 and no memory is reached.
  bool pointer = false;
  int owner = -1;
  int generation = 0;  // the owner's generation the view was taken at
  // Starts at 1 although block() leaves byteOrder at 0: both store the low byte first, and the
  // model treats only 2 differently.
  int order = 1;
};

TEST_F(MemptrFunctions, RandomOperationsAgreeWithAByteModel) {
  constexpr int kMemptrs = 4;
  constexpr int kRaws = 2;
  std::vector<MemptrDesc*> real;
  std::vector<ModelMemptr> model(kMemptrs);
  // Counts each time a MEMPTR's own memory comes or goes. A view records the owner's number, so
  // once the owner has freed, the view stays dead even after a new allocation.
  std::vector<int> generation(kMemptrs, 0);
  for (int i = 0; i < kMemptrs; ++i) real.push_back(block(0));
  std::vector<std::string> raws(kRaws);
  std::mt19937 random(127);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The memory a model MEMPTR reaches, or null.
  auto memory = [&](int i) -> std::vector<uint8_t>* {
    ModelMemptr& m = model[static_cast<size_t>(i)];
    if (!m.pointer) return m.own ? &*m.own : nullptr;
    if (m.owner < 0) return nullptr;
    ModelMemptr& o = model[static_cast<size_t>(m.owner)];
    return o.own && generation[static_cast<size_t>(m.owner)] == m.generation ? &*o.own : nullptr;
  };
  auto release = [&](int i) {
    ModelMemptr& m = model[static_cast<size_t>(i)];
    if (!m.pointer && m.own) ++generation[static_cast<size_t>(i)];
    m.own.reset();
    m.pointer = false;
    m.owner = -1;
  };
  for (int step = 0; step < 100000; ++step) {
    SCOPED_TRACE(step);
    dvzfake::reset();
    const int i = pick(kMemptrs);
    ModelMemptr& m = model[static_cast<size_t>(i)];
    std::vector<uint8_t>* mem = memory(i);
    // From -2 to 37, while a block has at most 32 bytes, so positions before, inside and past it
    // all occur.
    const int32_t position = pick(40) - 2;
    const int32_t value = static_cast<int32_t>(random());
    switch (pick(9)) {
      case 0: {  // SET-SIZE
        int32_t size = pick(4) == 0 ? 0 : pick(33);
        ASSERT_EQ(eval(N(188, {M(real[i]), I(size)})), "type11");
        // A view keeps its (perhaps dead) address until it is freed.
        bool holds = m.pointer ? m.owner >= 0 : m.own.has_value();
        // A size above 0 on a MEMPTR that already holds memory changes nothing, and neither does 0
        // on one without.
        if (holds && size == 0) {
          release(i);
        } else if (!holds && size > 0) {
          release(i);
          m.own.emplace(static_cast<size_t>(size), 0);
          ++generation[static_cast<size_t>(i)];
        }
        break;
      }
      case 1: {  // PUT-BYTE
        // The order of these conditions is part of what is tested: missing memory is reported
        // before a bad position, and that before the bound.
        std::string expected = !mem ? "fail:2914" : position < 1 ? "fail:1830"
                               : static_cast<size_t>(position) > mem->size() ? "fail:4791" : "type11";
        ASSERT_EQ(eval(N(145, {M(real[i]), I(position), I(value)})), expected);
        if (expected == "type11") (*mem)[static_cast<size_t>(position - 1)] = static_cast<uint8_t>(value);
        break;
      }
      case 2: {  // GET-BYTE
        std::string expected = !mem ? "fail:2914" : position < 1 ? "fail:1830"
                               : static_cast<size_t>(position) > mem->size()
                                   ? "?"
                                   : std::to_string((*mem)[static_cast<size_t>(position - 1)]);
        ASSERT_EQ(eval(N(144, {M(real[i]), I(position)})), expected);
        break;
      }
      case 3: {  // PUT-LONG in the MEMPTR's byte order
        // The last byte written is position + 3, so in a block of 4 only position 1 fits.
        std::string expected = !mem ? "fail:2914" : position < 1 ? "fail:1830"
                               : static_cast<size_t>(position) + 3 > mem->size() ? "fail:4791" : "type11";
        ASSERT_EQ(eval(N(177, {M(real[i]), I(position), I(value)})), expected);
        if (expected == "type11") {
          for (int k = 0; k < 4; ++k) {
            int shift = m.order == 2 ? 8 * (3 - k) : 8 * k;
            (*mem)[static_cast<size_t>(position - 1 + k)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift);
          }
        }
        break;
      }
      case 4: {  // SET-BYTE-ORDER
        int order = 1 + pick(3);
        ASSERT_EQ(eval(N(243, {M(real[i]), I(order)})), "type11");
        m.order = order;
        break;
      }
      case 5: {  // SET-POINTER-VALUE to another's GET-POINTER-VALUE
        int j = pick(kMemptrs);
        int32_t number = std::stoi(eval(N(194, {M(real[j])})));
        std::vector<uint8_t>* target = memory(j);
        ASSERT_EQ(number != 0, target != nullptr);
        // A view of a view is recorded against the MEMPTR that owns the memory, so memory() has
        // one step to follow.
        int ownerIndex = target ? (model[static_cast<size_t>(j)].pointer ? model[static_cast<size_t>(j)].owner : j) : -1;
        // A MEMPTR may not become a view of its own memory, whether through its own pointer value
        // or that of a view on it; the call is refused and the model stays as it was.
        if (ownerIndex == i) {
          ASSERT_EQ(eval(N(226, {M(real[i]), I(number)})), "fail:2914");
          break;
        }
        ASSERT_EQ(eval(N(226, {M(real[i]), I(number)})), "type11");
        release(i);
        m.pointer = true;
        m.owner = ownerIndex;
        if (ownerIndex >= 0) m.generation = generation[static_cast<size_t>(ownerIndex)];
        break;
      }
      case 6: {  // GET-SIZE
        ASSERT_EQ(eval(N(189, {M(real[i])})), std::to_string(mem ? mem->size() : 0));
        break;
      }
      case 7: {  // PUT-BYTE into a RAW value
        std::string& raw = raws[static_cast<size_t>(pick(kRaws))];
        std::string got = rawEval(N(145, {R(raw), I(position), I(value)}));
        if (position < 1) {
          ASSERT_EQ(got, "fail:1830");
          break;
        }
        // The model alone carries the value from step to step, since each call starts from a new
        // constant.
        if (raw.size() < static_cast<size_t>(position)) raw.resize(static_cast<size_t>(position), '\0');
        raw[static_cast<size_t>(position - 1)] = static_cast<char>(value);
        ASSERT_EQ(got, "raw:" + hex(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
        break;
      }
      default: {  // GET-BYTES of a MEMPTR range into a RAW value
        int32_t count = pick(6);
        std::string got = rawEval(N(248, {M(real[i]), I(position), I(count)}, kTypeRaw));
        if (!mem) {
          ASSERT_EQ(got, "fail:2914");
        } else if (position < 1) {
          ASSERT_EQ(got, "fail:1830");
        } else if (static_cast<size_t>(position - 1 + count) > mem->size()) {
          ASSERT_EQ(got, "?");
        } else {
          // Count 0 can get here one position past the end: with size 4 and position 5, 4 + 0 is
          // not above 4, and the result is an empty value.
          ASSERT_EQ(got, "raw:" + hex(mem->data() + position - 1, static_cast<size_t>(count)));
        }
      }
    }
    // Every MEMPTR holds the model's bytes.
    for (int k = 0; k < kMemptrs; ++k) {
      // Live views are compared too, and must show the owner's size and bytes. A MEMPTR that
      // reaches no memory has nothing to compare.
      std::vector<uint8_t>* bytes = memory(k);
      MemptrDesc* b = real[static_cast<size_t>(k)];
      if (!bytes) continue;
      ASSERT_EQ(static_cast<size_t>(b->size), bytes->size());
      ASSERT_EQ(std::memcmp(b->data, bytes->data(), bytes->size()), 0) << k;
    }
  }
}

}  // namespace
