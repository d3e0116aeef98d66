/*
 * Keeps the process's single parameter record and gives keyed access to its `others` map. A
 * StartupKey indexes a constant table whose row supplies the map's name and the fallback text. The
 * readers build on one another: stored string, then non-empty value, then text with default, then
 * number. No lock is taken here, so callers must keep other threads out while the record changes.
 */
#include "devevoza/session/startup_params.h"

#include <cstdlib>
#include <iterator>

namespace {
StartupParams g_params;

// In the order of StartupKey.
constexpr StartupKeyRow kKeyRows[] = {
    {StartupKey::ConvMap, "-convmap", ""},
    {StartupKey::CpInternal, "-cpinternal", "iso8859-1"},
    {StartupKey::Charset, "-charset", ""},
    {StartupKey::CpStream, "-cpstream", "ibm850"},
    {StartupKey::CpTerm, "-cpterm", ""},
    {StartupKey::CpPrint, "-cpprint", ""},
    {StartupKey::CpLog, "-cplog", ""},
    {StartupKey::CpCase, "-cpcase", "basic"},
    {StartupKey::CpColl, "-cpcoll", "basic"},
    {StartupKey::Procedure, "-p", ""},
    {StartupKey::Language, "-lng", "?"},
    {StartupKey::NoWeb, "-znw", ""},
    {StartupKey::NoBrowser, "-znb", ""},
    {StartupKey::NoLockCounter, "-nolkctr", ""},
    {StartupKey::LevelStack, "-nb", ""},
    {StartupKey::HardLimit, "-hardlimit", ""},
    {StartupKey::ServerType, "-ServerType", ""},
    {StartupKey::Gateway, "-Gw", ""},
    {StartupKey::BatchNoInput, "-bn", ""},
    {StartupKey::BatchYes, "-by", ""},
    {StartupKey::LoggingLevel, "-logginglevel", "0"},
    {StartupKey::LogAppend, "-logappend", "0"},
    {StartupKey::LogThreshold, "-logthreshold", "0"},
    {StartupKey::LogEntryTypes, "-logentrytypes", "0"},
    {StartupKey::NoTwoPhase, "-ntp", ""},
    {StartupKey::FieldListDisable, "-fldisable", ""},
    {StartupKey::LocalBuffer, "-l", "200"},
    {StartupKey::BufferReleaseLocks, "-brl", ""},
    {StartupKey::RereadNoLock, "-rereadnolock", ""},
    {StartupKey::FieldListTrace, "-zfl", ""},
    {StartupKey::QuickRequest, "-q", ""},
    {StartupKey::NeverRcode, "-zr", ""},
    {StartupKey::CheckSystemNames, "-zn", ""},
    {StartupKey::MergeFanIn, "-TM", "8"},
    {StartupKey::RowidEdits, "-zbfs", ""},
};
static_assert(std::size(kKeyRows) == static_cast<size_t>(StartupKey::Count), "one row per key");

// startupKeyRow indexes by key without searching, so a misplaced row would give one parameter the
// name and default of another; checking at compile time stops the build instead.
constexpr bool rowsInKeyOrder() {
  for (size_t i = 0; i < std::size(kKeyRows); ++i)
    if (static_cast<size_t>(kKeyRows[i].key) != i) return false;
  return true;
}
static_assert(rowsInKeyOrder(), "rows in the order of their keys");

}  // namespace

StartupParams& drargs() { return g_params; }

void drargsReset() { g_params = StartupParams{}; }

const StartupKeyRow& startupKeyRow(StartupKey key) { return kKeyRows[static_cast<size_t>(key)]; }

// The pointer leads into the map's own node: it survives the storing of other keys but dangles
// after drargsReset.
std::string* drargsStored(StartupKey key) {
  auto found = g_params.others.find(startupKeyRow(key).name);
  return found == g_params.others.end() ? nullptr : &found->second;
}

bool drargsHas(StartupKey key) { return drargsStored(key) != nullptr; }

std::optional<std::string> drargsValue(StartupKey key) {
  const std::string* value = drargsStored(key);
  // An option given empty is still present for drargsHas but has no value here, so an empty
  // -cpstream makes drargsText return "ibm850".
  if (value == nullptr || value->empty()) return std::nullopt;
  return *value;
}

std::string drargsText(StartupKey key) { return drargsValue(key).value_or(startupKeyRow(key).fallback); }

// Without -l this reads the default "200" as 200, while the "?" of -lng gives 0. The text must
// hold a number that fits an int.
int drargsNumber(StartupKey key) { return std::atoi(drargsText(key).c_str()); }

void drargsSet(StartupKey key, std::string value) { g_params.others[startupKeyRow(key).name] = std::move(value); }
