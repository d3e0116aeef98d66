// The BY sort of a result list beside std::stable_sort: 1,000,000 rows of
// 40-byte keys added to a list and sorted through the sort work file
// (blocks sorted in memory, then merged), against the same keys sorted in
// memory. Reports both times and the sort file's size; the list should
// take at most three times as long.
//
//   kv_result_list_bench [rows] [block kilobytes] [merge fan-in]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "devevoza/runtime/result_list.h"
#include "devevoza/runtime/sort_file.h"
#include "devevoza/session/startup_params.h"

struct CompiledExpr;
struct ValueCell;

// The session's terminal name, which the start-up sets; the access layer
// linked with the list's record reads asks for it.
const char* rtTerminalName() { return "batch"; }
// A record validation would evaluate expressions; the benchmark's rows
// have no buffers, so nothing is ever read or validated.
ValueCell* exprEval(CompiledExpr*) {
  std::fprintf(stderr, "exprEval: no expression runs in this benchmark\n");
  std::abort();
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeyBytes = 40;
// A key of one component: total length, component length, bytes, total.
constexpr int kEncoded = kKeyBytes + 3;
using Key = std::array<uint8_t, kEncoded>;

double seconds(Clock::duration took) { return std::chrono::duration<double>(took).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  srtSetBlockKb(argc > 2 ? std::atoi(argv[2]) : 8);
  if (argc > 3) drargsSet(StartupKey::MergeFanIn, argv[3]);
  std::mt19937 random(11);
  std::vector<Key> keys(static_cast<size_t>(rows));
  for (Key& key : keys) {
    key[0] = key[kEncoded - 1] = kEncoded;
    key[1] = kKeyBytes;
    for (int i = 2; i < kEncoded - 1; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(random());
  }

  std::vector<Key> model = keys;
  const auto modelStart = Clock::now();
  std::stable_sort(model.begin(), model.end(),
                   [](const Key& a, const Key& b) { return std::memcmp(a.data() + 2, b.data() + 2, kKeyBytes) < 0; });
  const double modelTime = seconds(Clock::now() - modelStart);

  if (srtFileOpen() != 0) {
    std::fprintf(stderr, "the sort work file cannot be made\n");
    return 1;
  }
  BufferDesc* none[1] = {nullptr};
  ResultList list{};
  list.buffers = none;
  list.keyComponents = 1;
  const auto listStart = Clock::now();
  if (rlOpen(&list) != 0) return 1;
  for (const Key& key : keys)
    if (rlAdd(&list, key.data()) != 0) return 1;
  if (rlSort(&list) != 0) return 1;
  const double listTime = seconds(Clock::now() - listStart);
  const long fileBytes = srtFileEnd();

  // The list's order must be the model's.
  long checked = 0;
  for (int result = rlGetNext(&list, 1, 0); result == 0; result = rlGetNext(&list, 0, 0), ++checked)
    if (std::memcmp(rlCurrentKey(&list), model[static_cast<size_t>(checked)].data(), kEncoded) != 0) {
      std::fprintf(stderr, "row %ld is out of order\n", checked);
      return 1;
    }
  rlFree(&list);
  srtFileClose();
  std::printf("%ld rows of %d-byte keys, %d-byte blocks, fan-in %d\n", rows, kKeyBytes, srtBlockSize(),
              rlMergeFanIn());
  std::printf("std::stable_sort  %8.3f s\n", modelTime);
  std::printf("result list BY    %8.3f s  (%.2fx)   sort file %.1f MB\n", listTime, listTime / modelTime,
              fileBytes / 1048576.0);
  return checked == rows ? 0 : 1;
}
