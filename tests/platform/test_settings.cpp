/*
 * Exercises a registry kept in ini files, with one file for the user scope and one for the machine
 * scope. Environment variables choose the files, so a test points them into a temporary directory,
 * writes the starting text and then calls the registry functions. Later tests write through the
 * same functions and read the result back. The rest cover default file locations, key path
 * normalisation, typed values and hive names.
 */
#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "platform/settings.h"
#include "tests/support/temp_dir.h"

namespace reg = kv::platform::registry;
using kv::test::ScopedEnv;
using kv::test::TempDir;

namespace {

// Both scopes point at files of a temporary directory for one test.
struct RegistryFiles {
  // Must stay the first member: the two variables below build their values from its path, and
  // members are initialised in declaration order. They are also destroyed before it.
  TempDir dir;
  ScopedEnv user{"KV_REGISTRY_USER", (dir.path() / "user.ini").string()};
  ScopedEnv machine{"KV_REGISTRY_MACHINE", (dir.path() / "machine.ini").string()};

  // Neither file exists until its writer is called, which the test for missing files relies on.
  void user_file(const std::string& text) { dir.write("user.ini", text); }
  void machine_file(const std::string& text) { dir.write("machine.ini", text); }
};

// Mixes the accepted spellings: both kinds of slash in section names, blanks around the equals
// sign or none, and quotes that keep the blanks at the ends of a value.
const char* kMachine =
    "; machine-wide settings\n"
    "[SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC]\n"
    "DebugFile = /var/log/kv.log\n"
    "DeadLockTimeout=120\n"
    "Padded = \"  two blanks  \"\n"
    "[SOFTWARE/Kestrova Software/kvsql92a/Other]\n"
    "X=1\n";

// Same key as in kMachine but in another case, and with only one of its values, so a test can tell
// an override from a fall-back.
const char* kUser =
    "[software\\kestrova software\\KVSQL92A\\odbc]\n"
    "debugfile=/home/me/kv.log\n";

}  // namespace

TEST(Registry, ReadsEachScopeWithCaseInsensitiveNames) {
  RegistryFiles files;
  files.machine_file(kMachine);
  files.user_file(kUser);
  // The second case adds a trailing slash to the key. The sixth asks the parent key for DebugFile
  // and gets nothing, since a value belongs to its own key and is not found through the parent.
  struct Case {
    reg::Scope scope;
    const char* key;
    const char* value;
    std::optional<std::string> expected;
  } cases[] = {
      {reg::Scope::Machine, "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC", "DebugFile", "/var/log/kv.log"},
      {reg::Scope::Machine, "software/kestrova software/kvsql92a/odbc/", "DEBUGFILE", "/var/log/kv.log"},
      {reg::Scope::Machine, "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC", "Padded", "  two blanks  "},
      {reg::Scope::Machine, "SOFTWARE\\Kestrova Software\\kvsql92a\\Other", "x", "1"},
      {reg::Scope::Machine, "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC", "Missing", std::nullopt},
      {reg::Scope::Machine, "SOFTWARE\\Kestrova Software\\kvsql92a", "DebugFile", std::nullopt},
      {reg::Scope::User, "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC", "DebugFile", "/home/me/kv.log"},
      {reg::Scope::User, "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC", "DeadLockTimeout", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reg::read(c.scope, c.key, c.value), c.expected) << c.key << " / " << c.value;
}

TEST(Registry, UserScopeComesBeforeMachineScope) {
  RegistryFiles files;
  files.machine_file(kMachine);
  files.user_file(kUser);
  const char* key = "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC";
  // Both files have DebugFile and the user's wins. DeadLockTimeout is only in the machine file, so
  // the fall-back works per value, not per key.
  EXPECT_EQ(reg::read(key, "DebugFile"), "/home/me/kv.log");
  EXPECT_EQ(reg::read(key, "DeadLockTimeout"), "120");
  EXPECT_EQ(reg::read(key, "Nothing"), std::nullopt);
}

TEST(Registry, MissingFilesReadAsEmpty) {
  RegistryFiles files;
  EXPECT_EQ(reg::read("A\\B", "C"), std::nullopt);
  EXPECT_FALSE(reg::key_exists(reg::Scope::User, "A"));
  EXPECT_TRUE(reg::subkeys(reg::Scope::Machine, "").empty());
}

TEST(Registry, EnumeratesKeysAndValues) {
  RegistryFiles files;
  files.machine_file(kMachine);
  // No section has exactly this name; a key exists as soon as a longer path passes through it. The
  // next check shows that whole path parts must match, as "Kestrova" is just the beginning of one.
  EXPECT_TRUE(reg::key_exists(reg::Scope::Machine, "software\\KESTROVA SOFTWARE"));
  EXPECT_FALSE(reg::key_exists(reg::Scope::Machine, "SOFTWARE\\Kestrova"));
  EXPECT_EQ(reg::subkeys(reg::Scope::Machine, "SOFTWARE\\Kestrova Software\\kvsql92a"),
            (std::vector<std::string>{"ODBC", "Other"}));
  // The empty key stands for the root. Both sections begin with SOFTWARE, which is listed once.
  EXPECT_EQ(reg::subkeys(reg::Scope::Machine, ""), (std::vector<std::string>{"SOFTWARE"}));
  // Names come in file order; sorted by name, DeadLockTimeout would precede DebugFile.
  EXPECT_EQ(reg::value_names(reg::Scope::Machine, "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC"),
            (std::vector<std::string>{"DebugFile", "DeadLockTimeout", "Padded"}));
}

TEST(Registry, WritesReplaceAndRemoveValues) {
  RegistryFiles files;
  files.user_file(kUser);
  const char* key = "SOFTWARE\\Kestrova Software\\kvsql92a\\ODBC";
  // The file spells this value "debugfile". The write must replace that entry rather than add a
  // second one, and the list of names below shows that the old spelling stays.
  ASSERT_TRUE(reg::write(reg::Scope::User, key, "DEBUGFILE", "/tmp/new.log"));
  // The key is new, and the blanks around the text must survive the trip through the file.
  ASSERT_TRUE(reg::write(reg::Scope::User, "New\\Key", "Blanks", " a "));
  EXPECT_EQ(reg::read(reg::Scope::User, key, "DebugFile"), "/tmp/new.log");
  EXPECT_EQ(reg::read(reg::Scope::User, "new/key", "blanks"), " a ");
  EXPECT_EQ(reg::value_names(reg::Scope::User, key), std::vector<std::string>{"debugfile"});

  EXPECT_TRUE(reg::remove_value(reg::Scope::User, key, "DebugFile"));
  // The first call removed the value, so a second one has nothing to remove and reports false.
  EXPECT_FALSE(reg::remove_value(reg::Scope::User, key, "DebugFile"));
  EXPECT_EQ(reg::read(reg::Scope::User, key, "DebugFile"), std::nullopt);
}

TEST(Registry, WritingCreatesTheFileAndItsDirectory) {
  TempDir dir;
  // The directory "sub" does not exist yet, so the write has to create it before the file.
  ScopedEnv user("KV_REGISTRY_USER", (dir.path() / "sub" / "reg.ini").string());
  ASSERT_TRUE(reg::write(reg::Scope::User, "K", "V", "D"));
  EXPECT_EQ(reg::read(reg::Scope::User, "K", "V"), "D");
}

TEST(Registry, DefaultFilesFollowHomeAndEtc) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ::unsetenv("KV_REGISTRY_USER");
  ::unsetenv("KV_REGISTRY_MACHINE");
  // With the override variables unset, the user file is found through HOME, while the machine file
  // has a fixed path.
  EXPECT_EQ(reg::scope_file(reg::Scope::User), dir.path().string() + "/.config/kestrova/registry.ini");
  EXPECT_EQ(reg::scope_file(reg::Scope::Machine), "/etc/kestrova/registry.ini");
}

TEST(Registry, NormalisesKeyPaths) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"A\\B", "A\\B"}, {"/A//B/", "A\\B"}, {" \\A\\\\B\\ ", "A\\B"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(reg::normalise_key(c.in), c.out) << c.in;
}

TEST(Registry, DwordValuesAreReadWithTheirType) {
  RegistryFiles files;
  files.machine_file(
      "[K]\n"
      "All=dword:ffffffff\n"
      "Upper=DWORD:0000001A\n"
      "Short=dword:fff\n"
      "NotHex=dword:0000000g\n"
      "Quoted=\"dword:00000001\"\n"
      "Text=plain\n");
  // Upper holds hexadecimal 1A, which is 26. Short has three digits and NotHex contains a g, so
  // both stay strings, as does Quoted because of its quotes. A string reports 0 as its dword.
  struct Case {
    const char* value;
    reg::ValueType type;
    uint32_t dword;
  } cases[] = {
      {"All", reg::ValueType::Dword, 0xffffffffu},     {"Upper", reg::ValueType::Dword, 26},
      {"Short", reg::ValueType::String, 0},           {"NotHex", reg::ValueType::String, 0},
      {"Quoted", reg::ValueType::String, 0},          {"Text", reg::ValueType::String, 0},
  };
  for (const Case& c : cases) {
    auto v = reg::read_typed(reg::Scope::Machine, "K", c.value);
    ASSERT_TRUE(v) << c.value;
    EXPECT_EQ(v->type, c.type) << c.value;
    EXPECT_EQ(v->dword, c.dword) << c.value;
  }
  EXPECT_EQ(reg::read_typed(reg::Scope::Machine, "K", "Missing"), std::nullopt);
  // The untyped read returns the text as it stands in the file, prefix included.
  EXPECT_EQ(reg::read(reg::Scope::Machine, "K", "All"), "dword:ffffffff");
}

TEST(Registry, WrittenStringsStayStringsAndDwordsSurviveARewrite) {
  RegistryFiles files;
  files.user_file("[K]\nCount=dword:00000007\n");
  // This string looks like a dword, so the writer must store it in a form that reads back as a
  // string.
  ASSERT_TRUE(reg::write(reg::Scope::User, "K", "Looks", "dword:00000001"));
  auto looks = reg::read_typed(reg::Scope::User, "K", "Looks");
  ASSERT_TRUE(looks);
  EXPECT_EQ(looks->type, reg::ValueType::String);
  EXPECT_EQ(looks->text, "dword:00000001");
  // Count was not touched by the write, yet it must keep its type when the file is written again.
  auto count = reg::read_typed(reg::Scope::User, "K", "Count");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->type, reg::ValueType::Dword);
  EXPECT_EQ(count->dword, 7u);
}

TEST(Registry, HiveNames) {
  // The two optionals differ: a name may be a known hive and still have no scope, as with
  // HKEY_USERS.
  struct Case {
    const char* name;
    std::optional<reg::Hive> hive;
    std::optional<reg::Scope> scope;
  } cases[] = {
      {"HKEY_CURRENT_USER", reg::Hive::CurrentUser, reg::Scope::User},
      {"hkey_current_user", reg::Hive::CurrentUser, reg::Scope::User},
      {"HKEY_LOCAL_MACHINE", reg::Hive::LocalMachine, reg::Scope::Machine},
      {"HKEY_USERS", reg::Hive::Users, std::nullopt},
      {"HKEY_CLASSES_ROOT", reg::Hive::ClassesRoot, std::nullopt},
      {"HKEY_CURRENT_CONFIG", reg::Hive::CurrentConfig, std::nullopt},
      {"HKEY_DYN_DATA", reg::Hive::DynData, std::nullopt},
      {"HKEY_FOO", std::nullopt, std::nullopt},
      {"INI", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto hive = reg::hive_from_name(c.name);
    EXPECT_EQ(hive, c.hive) << c.name;
    // An unknown name has no hive to pass to the calls below.
    if (!hive) continue;
    EXPECT_EQ(reg::hive_scope(*hive), c.scope) << c.name;
    EXPECT_TRUE(kv::platform::ini::equal_nocase(reg::hive_name(*hive), c.name)) << c.name;
  }
}
