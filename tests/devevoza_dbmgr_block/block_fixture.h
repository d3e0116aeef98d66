// A database made by the generator and opened in a single-user private
// environment: its areas opened from the area records the generator wrote,
// messages recorded, sleeps recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "kvdb.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"
#include "tests/support/temp_dir.h"

namespace blocktest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Three data areas of 4096-byte blocks: area 7 over two fixed 64 KB extents
// and a variable one, area 8 over one variable extent, area 9 over one
// fixed 256 KB extent.
inline KvdbCreateOptions threeAreas(const fs::path& dir) {
  KvdbCreateOptions options;
  options.db = (dir / "sales").string();
  options.blockSize = 4096;
  options.areas = {{5, {{true, 64}, {true, 64}, {false, 0}}}, {6, {{false, 1024}}}, {8, {{true, 256}}}};
  return options;
}

struct Database {
  inline static std::string lastPath;  // for checks made inside plain callbacks
  kv::test::TempDir dir;
  envtest::Context c;
  envtest::FakeSleep sleep;
  std::string db;
  std::map<int, std::vector<std::string>> paths;  // extent paths by area

  explicit Database(int flags = 0, const KvdbCreateOptions* options = nullptr) {
    const KvdbCreateOptions made = options ? *options : threeAreas(dir.path());
    std::string error;
    EXPECT_EQ(kvdbCreate(made, &error), 0) << error;
    db = made.db;
    EXPECT_EQ(dbPrivateEnvironmentOpen(c.context, made.blockSize), 0);
    EXPECT_EQ(bkAreaTableNew(c.context, kAreaTableEntries), 0);
    const KvdbCheckResult check = kvdbCheck(db);
    for (const AreaRecord& area : check.areas) {
      std::vector<AreaExtentSpec> extents;
      for (const ExtentRecord& extent : check.extents) {
        if (extent.area != area.number) continue;
        extents.push_back({static_cast<uint8_t>(extent.flags), extent.sizeKb, extent.path});
        paths[area.number].push_back(extent.path);
      }
      EXPECT_EQ(bkOpenArea(c.context, flags, static_cast<uint32_t>(area.type), area.number,
                           area.recordBits, made.blockSize, extents),
                0)
          << area.number;
    }
  }
  ~Database() {
    bkCloseAllExtents(c.context);
    bkScratchFree(c.context);
  }
  DsmContext* context() const { return c.context; }
  ExtentDescriptor* extent(int area, int index) {
    ExtentDescriptor* extents = nullptr;
    EXPECT_EQ(bkAreaDescriptorGet(c.context, area, &extents), 0);
    return extents + index;
  }
};

// A buffer outside the pool, with its own block image, both in the
// environment's pool so that they are named by shared pointers.
struct Buffer {
  DsmContext* context;
  BufferControl& control;
  std::span<uint8_t> image;
  Buffer(DsmContext* c, int area, uint8_t kind, int32_t number, size_t blockSize = 4096)
      : context(c),
        control(*static_cast<BufferControl*>(stGetZeroed(c, c->environment->pool, sizeof(BufferControl)))),
        image(static_cast<uint8_t*>(stGetZeroed(c, c->environment->pool, blockSize)), blockSize) {
    control.area = area;
    control.kind = kind;
    control.number = number;
    control.image = stSharedPointer(c, image.data());
  }
  ~Buffer() {
    stFree(context, context->environment->pool, image.data());
    stFree(context, context->environment->pool, &control);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

}  // namespace blocktest
