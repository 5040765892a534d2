/*
 * Keeps a list of temporary and final level 0 paths in step with a registry key, one value per
 * pair: the value's name is the temporary path, its string data the final path. Load replaces the
 * list with the entries that pass IsPendingName. Add, Remove and Forget change the list first and
 * the key second, so a registry failure leaves the change in force for this run. One mutex covers
 * the list and the writes to the key.
 */
#include "ingest/PendingLevel0Names.h"

#include <climits>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "platform/files/FileSearch.h"
#include "platform/files/TempFiles.h"
#include "station/Paths.h"
#include "station/RegistryHelpers.h"

namespace {

// Normalising must leave the path unchanged, so that IsPendingName can compare folders as text:
// "/d/x/../a.tmp" becomes "/d/a.tmp" and is refused.
bool IsPlainFullPath(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find('\\') == std::string::npos &&
         std::filesystem::path(path).lexically_normal().string() == path;
}

}  // namespace

bool CPendingLevel0Names::IsPendingName(const std::string& temporaryPath, const std::string& finalPath) {
  std::string temporaryFolder, finalFolder, temporaryName, finalName;
  return IsPlainFullPath(temporaryPath) && IsPlainFullPath(finalPath) &&
         GetFolderFromPath(temporaryPath, &temporaryFolder) && GetFolderFromPath(finalPath, &finalFolder) &&
         temporaryFolder == finalFolder && GetFileNameFromPath(temporaryPath, &temporaryName) &&
         GetFileNameFromPath(finalPath, &finalName) &&
         (IsTempFileName(temporaryName, "GVS") || IsEarlierTempFileName(temporaryName, "GVS")) &&
         MatchWildcard("GV_*.gl0", finalName);
}

void CPendingLevel0Names::Load(const std::function<void(const std::string& line)>& report) {
  std::vector<PendingLevel0Name> names;
  std::vector<std::string> lines;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, m_key, &key) == ERROR_SUCCESS) {
    std::vector<RegistryValue> values;
    std::size_t omitted = 0;
    const LONG read = RegEnumValues(key, kMaxNames, PATH_MAX, PATH_MAX, &values, &omitted);
    if (read != ERROR_SUCCESS) {
      lines.push_back("[MACR] Error: Could not read the stored level 0 names (error " + std::to_string(read) + ")");
    } else {
      for (const RegistryValue& value : values) {
        const std::string finalPath(value.data.begin(), value.data.end());
        // The data is taken at its full byte length, so a NUL inside it would stay in the string
        // and cut the path short wherever it is used as a C string.
        if (!value.oversized && value.type == REG_SZ && finalPath.find('\0') == std::string::npos &&
            IsPendingName(value.name, finalPath))
          names.push_back({value.name, finalPath});
        else
          lines.push_back("[MACR] Ignored a stored level 0 name that is not one: " + value.name);
      }
      if (omitted > 0)
        lines.push_back("[MACR] Ignored " + std::to_string(omitted) + " stored level 0 names past the first " +
                        std::to_string(kMaxNames));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names = std::move(names);
    // Fewer names held than found means some were dropped: 5 values with 1 refused, plus 2
    // omitted, leave 4 held against 7 found, so the key is rewritten. After a failed read the list
    // is empty and the key is left untouched.
    if (read == ERROR_SUCCESS && m_names.size() < values.size() + omitted && !StoreHeld())
      lines.push_back("[MACR] Error: Could not forget the stored level 0 names that were ignored");
    RegCloseKey(key);
  } else {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.clear();
  }
  // Runs with the mutex released, so report may call back into this object.
  if (report)
    for (const std::string& line : lines) report(line);
}

bool CPendingLevel0Names::StoreHeld() {
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, m_key, &key, nullptr, true) != ERROR_SUCCESS) return false;
  std::vector<RegistryValue> values;
  values.reserve(m_names.size());
  for (const PendingLevel0Name& n : m_names)
    values.push_back({n.temporaryPath, REG_SZ, std::vector<std::uint8_t>(n.finalPath.begin(), n.finalPath.end())});
  const bool stored = RegReplaceValues(key, values) == ERROR_SUCCESS;
  RegCloseKey(key);
  return stored;
}

bool CPendingLevel0Names::Add(const std::string& temporaryPath, const std::string& finalPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Temporary paths stay unique in the list, as value names are in the key: a repeated one only
  // gets a new final path.
  auto it = std::find_if(m_names.begin(), m_names.end(),
                         [&](const PendingLevel0Name& n) { return n.temporaryPath == temporaryPath; });
  if (it != m_names.end())
    it->finalPath = finalPath;
  else
    m_names.push_back({temporaryPath, finalPath});
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, m_key, &key, nullptr, true) != ERROR_SUCCESS) return false;
  const bool kept = RegistryWriteString(key, temporaryPath, finalPath) == ERROR_SUCCESS;
  RegCloseKey(key);
  return kept;
}

bool CPendingLevel0Names::Remove(const std::string& temporaryPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::erase_if(m_names, [&](const PendingLevel0Name& n) { return n.temporaryPath == temporaryPath; });
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, m_key, &key) != ERROR_SUCCESS) return true;
  const LONG result = RegistryDeleteValue(key, temporaryPath);
  RegCloseKey(key);
  // A value already absent counts as removed.
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

bool CPendingLevel0Names::Forget(const std::vector<std::string>& temporaryPaths) {
  const std::unordered_set<std::string> gone(temporaryPaths.begin(), temporaryPaths.end());
  std::lock_guard<std::mutex> lock(m_mutex);
  std::erase_if(m_names, [&](const PendingLevel0Name& n) { return gone.count(n.temporaryPath) != 0; });
  // Writes the whole remaining list, so a name that an earlier Add could not store is tried again
  // here.
  return StoreHeld();
}

// Returns a copy, so the caller can walk it without the lock while names come and go.
std::vector<PendingLevel0Name> CPendingLevel0Names::List() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_names;
}
