// The installation settings: the "Startup" section of the settings file
// (DEVEVOZA.INI) or of the registry key that stands for it.
//
// The registry is the platform's emulation (platform/settings): the user
// scope is HKEY_CURRENT_USER, the machine scope HKEY_LOCAL_MACHINE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Messages of the settings source.
inline constexpr int kMsgIniBadBaseKey = 5641;  // -basekey names no hive
inline constexpr int kMsgIniNoKey = 5642;       // the chosen hive has no key for the file
inline constexpr int kMsgIniNoFile = 5643;      // the settings file cannot be found or opened

inline constexpr size_t kIniNameSize = 260;     // the settings-file name and saved name
inline constexpr size_t kIniValueSize = 4096;   // a Startup value
inline constexpr char kIniDefaultName[] = "DEVEVOZA.INI";
// The settings-file reader's default result: a value that reads as this is absent.
inline constexpr char kIniAbsent[] = "!@#$";
// A value name that begins with this text, followed by any byte and the bytes
// 1, 2, 3, 4, stands for a key's unnamed default value.
inline constexpr char kIniDefaultValueSentinel[] = "Devevoza Software Corp use the default key";

// Hive handles: the registry's predefined handles, and the special values
// the settings reader passes around.
using IniHive = int64_t;
inline constexpr IniHive kHiveNone = 0;       // no hive chosen: search both
inline constexpr IniHive kHiveSearched = 1;   // found by the search: user scope, then machine
inline constexpr IniHive kHiveIni = -1;       // the settings file only
inline constexpr IniHive kHiveInvalid = -2;   // -basekey names nothing known
inline constexpr IniHive kHiveClassesRoot = 0x80000000;
inline constexpr IniHive kHiveCurrentUser = 0x80000001;
inline constexpr IniHive kHiveLocalMachine = 0x80000002;
inline constexpr IniHive kHiveUsers = 0x80000003;
inline constexpr IniHive kHiveCurrentConfig = 0x80000005;
inline constexpr IniHive kHiveDynData = 0x80000006;

// The hive of a name (without case, at most 260 characters): -1 for "INI",
// 0 for any other text.
IniHive regHiveFromName(const char* name);
// The -basekey hive: 0 when the parameter is absent, -1 for "INI", -2 for
// anything else that names no hive.
IniHive iniBaseKeyHive();
// The name of a hive for messages; HKEY_CURRENT_USER for any other handle.
const char* regHiveName(IniHive hive);

// Chooses the settings source once, at session start; 1 when one was chosen,
// 0 after message 5641, 5642 or 5643.
int iniLocateFile();
// The settings-file name chosen by iniLocateFile: a bare name when a
// registry key stands for the file, else the file's full path.
const std::string& iniSettingsFileName();
// The saved settings-file name (-ininame, or -name after -Wa, or the name
// finally used).
const std::string& iniSavedFileName();

// The registry key that stands for a settings-file name: its length + 1, or
// 0. `keyOut` receives the key path and `hiveOut` the hive (1 when found by
// the search under both hives).
size_t iniFindRegistryKey(const char* fileName, std::string* keyOut, IniHive* hiveOut, IniHive hive);

// Reads a value, or a comma-separated list of names, from the settings file
// (null: the chosen one) or its key; 1 when something was read.
int iniReadValue(const char* fileName, const char* section, const char* name, char* out,
                 size_t size, IniHive hive);

// Finds a file by name (without case) in the current directory, the machine
// settings directory, the directory of this library and PATH; 1 and the path.
int iniSearchFile(const char* name, char* out, size_t size);

// Looks a value up in the "Startup" section. Null when the value is absent
// or empty.
std::unique_ptr<std::string> iniGetStartup(const char* name);
