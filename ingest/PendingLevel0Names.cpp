#include "ingest/PendingLevel0Names.h"

#include <algorithm>
#include <filesystem>

#include "platform/files/FileSearch.h"
#include "station/Paths.h"
#include "station/RegistryHelpers.h"

namespace {

bool IsPlainFullPath(const std::string& path) {
  return !path.empty() && path[0] == '/' && std::filesystem::path(path).lexically_normal().string() == path;
}

}  // namespace

bool CPendingLevel0Names::IsPendingName(const std::string& temporaryPath, const std::string& finalPath) {
  std::string temporaryFolder, finalFolder, temporaryName, finalName;
  return IsPlainFullPath(temporaryPath) && IsPlainFullPath(finalPath) &&
         GetFolderFromPath(temporaryPath, &temporaryFolder) && GetFolderFromPath(finalPath, &finalFolder) &&
         temporaryFolder == finalFolder && GetFileNameFromPath(temporaryPath, &temporaryName) &&
         GetFileNameFromPath(finalPath, &finalName) && MatchWildcard("GVS*.tmp", temporaryName) &&
         MatchWildcard("GV_*.gl0", finalName);
}

void CPendingLevel0Names::Load(const std::function<void(const std::string& line)>& report) {
  std::vector<PendingLevel0Name> names;
  std::vector<std::string> dropped;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, m_key, &key) == ERROR_SUCCESS) {
    std::string name;
    for (DWORD i = 0; RegEnumValue(key, i, &name) == ERROR_SUCCESS; ++i) {
      DWORD type = REG_NONE;
      std::vector<std::uint8_t> data;
      const bool read = RegQueryValueEx(key, name, &type, &data) == ERROR_SUCCESS && type == REG_SZ;
      const std::string finalPath(data.begin(), data.end());
      if (read && finalPath.find('\0') == std::string::npos && IsPendingName(name, finalPath))
        names.push_back({name, finalPath});
      else
        dropped.push_back(name);
    }
    for (const std::string& name : dropped) RegistryDeleteValue(key, name);
    RegCloseKey(key);
  }
  for (const std::string& name : dropped)
    if (report) report("[MACR] Ignored a stored level 0 name that is not one: " + name);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_names = std::move(names);
}

bool CPendingLevel0Names::Add(const std::string& temporaryPath, const std::string& finalPath) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_names.begin(), m_names.end(),
                           [&](const PendingLevel0Name& n) { return n.temporaryPath == temporaryPath; });
    if (it != m_names.end())
      it->finalPath = finalPath;
    else
      m_names.push_back({temporaryPath, finalPath});
  }
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, m_key, &key, nullptr, true) != ERROR_SUCCESS) return false;
  const bool kept = RegistryWriteString(key, temporaryPath, finalPath) == ERROR_SUCCESS;
  RegCloseKey(key);
  return kept;
}

bool CPendingLevel0Names::Remove(const std::string& temporaryPath) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.erase(std::remove_if(m_names.begin(), m_names.end(),
                                 [&](const PendingLevel0Name& n) { return n.temporaryPath == temporaryPath; }),
                  m_names.end());
  }
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, m_key, &key) != ERROR_SUCCESS) return true;
  const LONG result = RegistryDeleteValue(key, temporaryPath);
  RegCloseKey(key);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

std::vector<PendingLevel0Name> CPendingLevel0Names::List() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_names;
}
