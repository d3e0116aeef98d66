// Generating a database against writing its bytes: kvdb create of a
// database with one fixed data extent of the given size (default 256 MB)
// next to write(2) of the same file sizes in 1 MB pieces with an fdatasync
// per file. Run on demand:
//   build/<dir>/bench/kv_kvdb_create_bench [MB] [directory]
// The target: generating costs at most 1.2 times the plain writes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvdb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Writes files of the given sizes the plain way.
bool writePlain(const fs::path& dir, const std::vector<uintmax_t>& sizes) {
  const std::vector<char> chunk(1 << 20, 0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const fs::path path = dir / ("plain" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    for (uintmax_t left = sizes[i]; left > 0;) {
      const size_t n = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
      if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) return false;
      left -= n;
    }
    ::fdatasync(fd);
    ::close(fd);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const fs::path dir = base / ("kvdb_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  KvdbCreateOptions options;
  options.db = (dir / "bench").string();
  options.blockSize = 8192;
  options.areas = {{6, {{true, static_cast<uint32_t>(megabytes * 1024)}}}};
  std::string error;
  auto start = Clock::now();
  if (kvdbCreate(options, &error) != 0) {
    std::fprintf(stderr, "kvdb create: %s\n", error.c_str());
    return 1;
  }
  const double generate = seconds(start);

  std::vector<uintmax_t> sizes;
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    sizes.push_back(entry.file_size());
    total += sizes.back();
  }
  start = Clock::now();
  const bool written = writePlain(dir, sizes);
  const double plain = seconds(start);
  fs::remove_all(dir);
  if (!written) {
    std::fprintf(stderr, "plain write failed\n");
    return 1;
  }
  const double ratio = generate / plain;
  std::printf("database of %ju bytes in %zu files: generate %.3f s, write(2) + fdatasync %.3f s, ratio %.2f (target 1.20) %s\n",
              total, sizes.size(), generate, plain, ratio, ratio <= 1.2 ? "met" : "missed");
  return 0;
}
