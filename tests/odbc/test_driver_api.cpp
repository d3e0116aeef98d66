// The environment functions of the test driver, called straight through its
// exports as the Driver Manager would call them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"

namespace {

using kv::test::built_library;
using kv::test::LoadedLibrary;

// Turns a bare number into a handle, so that a test can pass values the driver never issued. Going
// through uintptr_t first gives the integer the width of a pointer.
SQLHANDLE handle_value(uint64_t value) {
  return reinterpret_cast<SQLHANDLE>(static_cast<uintptr_t>(value));
}
uint64_t value_of(SQLHANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }
// Integer attributes travel in the pointer argument itself, not behind it. The value is widened
// with its sign, so -1 fills every bit and still reads as -1 once narrowed to 32 bits.
SQLPOINTER int_value(SQLINTEGER v) {
  return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v));
}

class DriverApi : public ::testing::Test {
 protected:
  DriverApi()
      : lib(built_library("drivers/libkvtest.so")),
        AllocHandle(lib.function<decltype(SQLAllocHandle)>("SQLAllocHandle")),
        AllocEnv(lib.function<decltype(SQLAllocEnv)>("SQLAllocEnv")),
        FreeHandle(lib.function<decltype(SQLFreeHandle)>("SQLFreeHandle")),
        FreeEnv(lib.function<decltype(SQLFreeEnv)>("SQLFreeEnv")),
        SetEnvAttr(lib.function<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr")),
        GetEnvAttr(lib.function<decltype(SQLGetEnvAttr)>("SQLGetEnvAttr")) {}

  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a failed allocation the test therefore goes on with the null handle.
  SQLHANDLE new_env() {
    SQLHANDLE env = SQL_NULL_HANDLE;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    return env;
  }

  SQLINTEGER get(SQLHANDLE env, SQLINTEGER attribute) {
    // No case sets or expects -99, so a call that succeeds without writing its output shows up as
    // this value. The unknown-attribute check depends on it.
    SQLINTEGER value = -99;
    EXPECT_EQ(GetEnvAttr(env, attribute, &value, 0, nullptr), SQL_SUCCESS);
    return value;
  }

  // Must stay ahead of the pointers: members are initialised in declaration order, and each
  // pointer is looked up through lib.
  LoadedLibrary lib;
  decltype(SQLAllocHandle)* AllocHandle;
  decltype(SQLAllocEnv)* AllocEnv;
  decltype(SQLFreeHandle)* FreeHandle;
  decltype(SQLFreeEnv)* FreeEnv;
  decltype(SQLSetEnvAttr)* SetEnvAttr;
  decltype(SQLGetEnvAttr)* GetEnvAttr;
};

TEST_F(DriverApi, OdbcVersionByAllocatorAndAttribute) {
  SQLHANDLE env3 = new_env();
  SQLHENV env2 = SQL_NULL_HENV;
  ASSERT_EQ(AllocEnv(&env2), SQL_SUCCESS);
  // Nothing has been set yet, so the starting version depends on the allocator alone: 3 from
  // SQLAllocHandle, 2 from SQLAllocEnv.
  EXPECT_EQ(get(env3, SQL_ATTR_ODBC_VERSION), SQL_OV_ODBC3);
  EXPECT_EQ(get(env2, SQL_ATTR_ODBC_VERSION), SQL_OV_ODBC2);

  struct Case {
    SQLINTEGER set;
    SQLINTEGER expected;
  };
  // Values other than 2, 3 and 380 are ignored, and the call still succeeds.
  for (Case c : {Case{2, 2}, Case{3, 3}, Case{380, 380}, Case{5, 380}, Case{0, 380}, Case{2, 2}}) {
    // The cases share env3 and build on each other. Setting 5 and then 0 expects 380 because that
    // was the last accepted value, and the closing 2 shows that the version can still go down
    // afterwards.
    EXPECT_EQ(SetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, int_value(c.set), 0), SQL_SUCCESS);
    EXPECT_EQ(get(env3, SQL_ATTR_ODBC_VERSION), c.expected) << "after setting " << c.set;
  }
  EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, env3), SQL_SUCCESS);
  EXPECT_EQ(FreeEnv(env2), SQL_SUCCESS);
}

TEST_F(DriverApi, OtherEnvironmentAttributes) {
  SQLHANDLE env = new_env();
  struct Case {
    SQLINTEGER attribute;
    SQLINTEGER initial;
    // Applied in order to the same environment, so a refused value expects whatever the pair
    // before it left behind.
    std::vector<std::pair<SQLINTEGER, SQLINTEGER>> set_then_get;
  };
  // Connection pooling, for example, starts at 0, takes 2, keeps 2 when given 3 or -1, then takes
  // 1. Attribute 1056 reads 2 from the start and still reads 2 after 5 is set.
  const Case cases[] = {
      {SQL_ATTR_CONNECTION_POOLING, 0, {{2, 2}, {3, 2}, {-1, 2}, {1, 1}}},
      {SQL_ATTR_CP_MATCH, 0, {{1, 1}, {2, 1}, {0, 0}}},
      {SQL_ATTR_OUTPUT_NTS, 1, {{0, 0}, {7, 0}, {1, 1}}},
      {1056, 2, {{5, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(get(env, c.attribute), c.initial);
    for (auto [set, expected] : c.set_then_get) {
      EXPECT_EQ(SetEnvAttr(env, c.attribute, int_value(set), 0), SQL_SUCCESS);
      EXPECT_EQ(get(env, c.attribute), expected) << "after setting " << set;
    }
  }
  // Unknown attributes are accepted and answer nothing; a null value pointer
  // is left alone.
  EXPECT_EQ(SetEnvAttr(env, 4242, int_value(1), 0), SQL_SUCCESS);
  // The -99 comes from get() itself: the driver reported success but left the output untouched.
  EXPECT_EQ(get(env, 4242), -99);
  EXPECT_EQ(GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(DriverApi, InvalidHandles) {
  SQLHANDLE live = new_env();
  SQLHANDLE freed = new_env();
  ASSERT_EQ(FreeHandle(SQL_HANDLE_ENV, freed), SQL_SUCCESS);
  struct Case {
    const char* what;
    SQLHANDLE handle;
  };
  // The tag and high-bit cases are built from the live handle, so only the altered part can cause
  // the refusal. With a live handle of 0x10000 they are 0x20000 and 0x10000010000; a driver that
  // looked at the low 32 bits alone would accept the second.
  const Case cases[] = {
      {"null", SQL_NULL_HANDLE},
      {"freed", freed},
      {"connection tag", handle_value(0x20000 | (value_of(live) & 0xFFFF))},
      {"bits above 31", handle_value(uint64_t{1} << 40 | value_of(live))},
      {"garbage", handle_value(0xDEADBEEF)},
  };
  SQLINTEGER value;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetEnvAttr(c.handle, SQL_ATTR_ODBC_VERSION, int_value(3), 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(GetEnvAttr(c.handle, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, c.handle), SQL_INVALID_HANDLE);
    EXPECT_EQ(FreeEnv(c.handle), SQL_INVALID_HANDLE);
  }
  SQLHANDLE out;
  // The handle is valid here, so the refusal comes from handle type 5 alone.
  EXPECT_EQ(AllocHandle(5, live, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(FreeHandle(5, live), SQL_INVALID_HANDLE);
  // Succeeds only if none of the refused calls above freed the live environment through one of its
  // near copies.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, live), SQL_SUCCESS);
}

TEST_F(DriverApi, HandlesReuseLowestSlotAndAreWrittenInFull) {
  std::vector<SQLHANDLE> envs;
  for (int i = 0; i < 6; ++i) {
    SQLHANDLE env;
    // If the driver wrote just 32 bits, the upper half would keep its ones and the comparison with
    // 0x10000 + i would fail.
    std::memset(&env, 0xFF, sizeof env);  // every byte must be written
    ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    envs.push_back(env);
  }
  // Tag 1 in the high half; the sixth handle lives in the grown part.
  for (size_t i = 0; i < envs.size(); ++i) EXPECT_EQ(value_of(envs[i]), 0x10000u + i);
  // These handles came from SQLAllocHandle; SQLFreeEnv takes them too, and the one from
  // SQLAllocEnv below is later freed through SQLFreeHandle.
  ASSERT_EQ(FreeEnv(envs[1]), SQL_SUCCESS);
  ASSERT_EQ(FreeEnv(envs[4]), SQL_SUCCESS);
  SQLHENV again;
  ASSERT_EQ(AllocEnv(&again), SQL_SUCCESS);
  // Slots 1 and 4 are both free. The lower one is taken, although 4 was freed last.
  EXPECT_EQ(value_of(again), 0x10001u);
  envs[1] = again;
  // Slot 4 is still free, so its old handle must leave the list or the final loop would get
  // SQL_INVALID_HANDLE for it.
  envs.erase(envs.begin() + 4);
  for (SQLHANDLE env : envs) EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(DriverApi, RefusesThe65536thEnvironment) {
  std::vector<SQLHENV> envs;
  envs.reserve(65535);
  for (int i = 0; i < 65535; ++i) {
    SQLHENV env;
    // ASSERT stops at the first failure and prints its index, instead of reporting thousands of
    // them.
    ASSERT_EQ(AllocEnv(&env), SQL_SUCCESS) << i;
    envs.push_back(env);
  }
  SQLHENV refused;
  // Filled with ones so that the zero checked below can only have been written by the refusing
  // call.
  std::memset(&refused, 0xFF, sizeof refused);
  EXPECT_EQ(AllocEnv(&refused), SQL_ERROR);
  EXPECT_EQ(value_of(refused), 0u);
  // Newest first keeps each free at the head of the environment list.
  for (auto it = envs.rbegin(); it != envs.rend(); ++it) ASSERT_EQ(FreeEnv(*it), SQL_SUCCESS);
  SQLHENV env;
  // The refusal does not last: once the slots are free, allocation works again.
  ASSERT_EQ(AllocEnv(&env), SQL_SUCCESS);
  EXPECT_EQ(FreeEnv(env), SQL_SUCCESS);
}

TEST_F(DriverApi, FunctionsOfLaterIssuesAnswerNotSupported) {
  SQLHANDLE env = new_env();
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  // Allocated but never connected, which is what makes SQLNativeSql fail below.
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  auto NativeSql = lib.function<decltype(SQLNativeSql)>("SQLNativeSql");
  SQLCHAR out[16];
  EXPECT_EQ(NativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS, out,
                      sizeof out, nullptr),
            SQL_ERROR);
  auto GetDiagRec = lib.function<decltype(SQLGetDiagRec)>("SQLGetDiagRec");
  SQLCHAR state[6] = "";
  EXPECT_EQ(GetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  // SQLNativeSql is served now: it needs an open connection.
  EXPECT_STREQ(reinterpret_cast<char*>(state), "08003");
  // Without statements every statement handle is unknown.
  auto Cancel = lib.function<decltype(SQLCancel)>("SQLCancel");
  // Slot 0 under tag 3, where environment handles carry tag 1.
  EXPECT_EQ(Cancel(handle_value(0x30000)), SQL_INVALID_HANDLE);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(DriverApi, SetupExports) {
  using SetupFn = int(char*, int);
  auto database = lib.function<SetupFn>("GetSetupDatabase");
  auto registry = lib.function<SetupFn>("GetSetupRegistry");
  char buffer[128];
  EXPECT_EQ(database(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "Kestrova Vexa Test Driver");
  EXPECT_EQ(registry(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "SOFTWARE\\Kestrova Software\\Kestrova Vexa Test Driver");
  char small[20];
  // Filled with x so that a missing terminator would show in the comparison.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(registry(small, sizeof small), 1);
  EXPECT_STREQ(small, "SOFTWARE\\Kestrova S");  // 19 characters and the terminator
  // The size passed in sets the cut, not the array: 5 leaves room for four characters and the
  // terminator. The longer text from the previous call is still in the buffer, so the terminator
  // must really be written.
  EXPECT_EQ(database(small, 5), 1);
  EXPECT_STREQ(small, "Kest");
}

}  // namespace
