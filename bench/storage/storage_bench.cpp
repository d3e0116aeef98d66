// The storage benchmarks: the stored record and key formats, timed on this
// machine, each against what it must match.
//
//   key-order    ordering random three-component keys (integer, 20-byte text,
//                date) by their stored bytes against ordering the typed
//                tuples with a tuple comparison (target: not slower)
//   field-read   reading field 250 of a 256-field record against reading
//                field 10 (target: at most twice the time)
//   db-generate  kvdb create of a database with one fixed data extent of
//                N MB against write(2) of the same file sizes in 1 MB
//                pieces and an fdatasync per file (target: at most 1.2 times)
//
//   kv_storage_bench [--keys N] [--reads N] [--runs N] [--db-mb N] [--dir D]
//     defaults 1000000 keys, 2000000 reads, 3 runs (the best is shown), a
//     256 MB database in the temporary directory. The
//     test suite runs it once with tiny sizes: the results are checked for
//     agreement, never for time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/storage/engine_setup.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "kvdb.h"

namespace {

struct Options {
  size_t keys = 1000000;
  long reads = 2000000;
  int runs = 3;
  long dbMegabytes = 256;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
};

// Runs `prepare` (not timed) and `work` `runs` times: the best time.
template <typename Prepare, typename Work>
double best(int runs, Prepare prepare, Work work) {
  double fastest = 1e30;
  for (int run = 0; run < runs; ++run) {
    prepare();
    fastest = std::min(fastest, bench::timed(work));
  }
  return fastest;
}

void report(const char* name, double measured, double reference, double limit, const char* target) {
  const double ratio = measured / reference;
  std::printf("| %s | %.3f s | %.3f s | %.2f | %s | %s |\n", name, measured, reference, ratio, target,
              ratio <= limit ? "met" : "missed");
}

// ---- key-order ----------------------------------------------------------------

using Tuple = std::tuple<int32_t, std::string, int32_t>;

// The stored components of a key (after the 7-byte header, which is the
// same for every key of an index), held in place as an index block holds
// its entries: no pointer to follow.
struct StoredKey {
  uint8_t length;
  uint8_t bytes[39];
  bool operator<(const StoredKey& other) const {
    return keyCompareBytes(bytes, length, other.bytes, other.length) < 0;
  }
  bool operator==(const StoredKey& other) const {
    return length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
  }
};

std::vector<StoredKey> buildKeys(const std::vector<Tuple>& tuples) {
  std::vector<StoredKey> stored;
  stored.reserve(tuples.size());
  DsmKey key{};
  for (const Tuple& t : tuples) {
    std::string text = std::get<1>(t);
    DsmKeyComponent components[3] = {};
    components[0].type = kRecLong;
    components[0].value.integer = std::get<0>(t);
    components[1].type = kRecCharacter;
    components[1].value.bytes = {reinterpret_cast<uint8_t*>(text.data()), 0, static_cast<uint32_t>(text.size())};
    components[2].type = kRecDate;
    components[2].value.date = {0, 0, 0, 'g'};
    dbut_utLongToDate(std::get<2>(t), &components[2].value.date);
    DsmKeyComponent* list[] = {&components[0], &components[1], &components[2]};
    keyInitStructure(2, 1, 3, -1, 0, 0, &key);
    if (keyBuild(kKeyFormStored, 0, list, kDsmKeyAreaSize, &key) != kKeyOk ||
        key.length + 3 - kKeyHeaderSize > static_cast<int>(sizeof StoredKey::bytes)) {
      std::fprintf(stderr, "key-order: a key could not be built\n");
      std::exit(1);
    }
    StoredKey& k = stored.emplace_back();
    k.length = static_cast<uint8_t>(key.length + 3 - kKeyHeaderSize);
    std::memcpy(k.bytes, key.key + kKeyHeaderSize, k.length);
  }
  return stored;
}

// A sorter's place for a key: its first eight bytes as a big-endian number
// (zeros after a shorter key, which order as its end does: a zero byte in a
// stored key only closes a component) and where the key is.
struct Slot {
  uint64_t head;
  uint32_t key;
};

uint64_t headOf(const StoredKey& key) {
  uint64_t head = 0;
  for (int i = 0; i < 8; ++i) head = head << 8 | key.bytes[i];
  return head;
}

int keyOrder(const Options& options) {
  std::mt19937_64 random(49);
  std::vector<Tuple> tuples(options.keys);
  for (Tuple& t : tuples) {
    std::string text(20, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    t = {static_cast<int32_t>(random()), text, static_cast<int32_t>(kRecDayBase - 20000 + random() % 40000)};
  }
  const std::vector<StoredKey> stored = buildKeys(tuples);

  std::vector<Slot> slots;
  const double bytesTime = best(
      options.runs,
      [&] {
        slots.clear();
        for (uint32_t i = 0; i < stored.size(); ++i) slots.push_back({headOf(stored[i]), i});
      },
      [&] {
        std::sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
          if (a.head != b.head) return a.head < b.head;
          return stored[a.key] < stored[b.key];
        });
      });
  std::vector<StoredKey> byBytes;
  for (const Slot& slot : slots) byBytes.push_back(stored[slot.key]);
  std::vector<Tuple> byTuples;
  const double tupleTime = best(options.runs, [&] { byTuples = tuples; },
                                [&] { std::sort(byTuples.begin(), byTuples.end()); });

  // Both orders must agree: the key at each place is the key of the tuple there.
  if (byBytes != buildKeys(byTuples)) {
    std::fprintf(stderr, "key-order: the stored keys and the tuples order differently\n");
    return 1;
  }
  report("key-order: stored bytes / typed tuples", bytesTime, tupleTime, 1.0, "<= 1");
  return 0;
}

// ---- field-read ---------------------------------------------------------------

int fieldRead(const Options& options) {
  constexpr int kFields = 256;
  std::vector<uint8_t> record(8192);
  int size = 0;
  const int capacity = static_cast<int>(record.size());
  if (recRecordInit(5, record.data(), capacity, &size, kFields) != kRecOk) return 1;
  std::mt19937 random(49);
  for (int n = 2; n <= kFields; ++n) {
    if (recPutLONG(record.data(), capacity, &size, n, 0, static_cast<int32_t>(random()) >> (random() % 32),
                   kRecValue) != kRecOk) {
      return 1;
    }
  }
  auto readField = [&](int n) {
    int64_t sum = 0;
    for (long i = 0; i < options.reads; ++i) {
      RecFieldValue value{};
      value.type = kRecLong;
      if (recGetFieldLimit(record.data(), n, 0, &value, record.data() + size) != kRecOk) std::exit(1);
      sum += value.value.integer;
    }
    return sum;
  };
  volatile int64_t sink = 0;
  const double near = best(options.runs, [] {}, [&] { sink = sink + readField(10); });
  const double far = best(options.runs, [] {}, [&] { sink = sink + readField(250); });
  report("field-read: field 250 / field 10", far, near, 2.0, "<= 2");
  return 0;
}

// ---- db-generate ---------------------------------------------------------------

// Writes files of the given sizes the plain way: zeros in 1 MB pieces and
// an fdatasync per file.
bool writePlain(const std::filesystem::path& dir, const std::vector<uintmax_t>& sizes) {
  const std::vector<char> chunk(1 << 20, 0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto path = dir / ("plain" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (uintmax_t left = sizes[i]; left > 0 && ok;) {
      const size_t n = static_cast<size_t>(std::min<uintmax_t>(left, chunk.size()));
      ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
      left -= n;
    }
    ok = ::fdatasync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

int dbGenerate(const Options& options) {
  namespace fs = std::filesystem;
  const fs::path dir = options.dir / ("kv_storage_bench_" + std::to_string(::getpid()));
  KvdbCreateOptions create;
  create.db = (dir / "bench").string();
  create.blockSize = 8192;
  create.areas = {{6, {{true, static_cast<uint32_t>(options.dbMegabytes * 1024)}}}};
  std::vector<uintmax_t> sizes;
  bool ok = true;
  const double generate = best(
      options.runs,
      [&] {
        fs::remove_all(dir);
        fs::create_directories(dir);
      },
      [&] {
        std::string error;
        if (kvdbCreate(create, &error) != 0) {
          std::fprintf(stderr, "db-generate: %s\n", error.c_str());
          ok = false;
        }
      });
  for (const auto& entry : fs::directory_iterator(dir)) sizes.push_back(entry.file_size());
  const fs::path plainDir = dir / "plain";
  const double plain = best(
      options.runs,
      [&] {
        fs::remove_all(plainDir);
        fs::create_directories(plainDir);
      },
      [&] { ok = writePlain(plainDir, sizes) && ok; });
  fs::remove_all(dir);
  if (!ok) return 1;
  report("db-generate: kvdb create / write(2) + fdatasync", generate, plain, 1.2, "<= 1.2");
  return 0;
}

bool parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (std::strcmp(argv[i], "--keys") == 0 && value) {
      options->keys = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--reads") == 0 && value) {
      options->reads = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--runs") == 0 && value) {
      options->runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--db-mb") == 0 && value) {
      options->dbMegabytes = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--dir") == 0 && value) {
      options->dir = argv[++i];
    } else {
      return false;
    }
  }
  return options->keys > 0 && options->reads > 0 && options->dbMegabytes > 0 && options->dbMegabytes <= 1 << 20;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s [--keys N] [--reads N] [--runs N] [--db-mb N] [--dir D]\n", argv[0]);
    return 2;
  }
  std::printf("| benchmark | measured | reference | ratio | target | |\n|---|---|---|---|---|---|\n");
  return keyOrder(options) || fieldRead(options) || dbGenerate(options);
}
