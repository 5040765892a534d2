#include "station/Settings.h"

#include "platform/files/Folders.h"
#include "platform/files/SharedFile.h"
#include "station/Paths.h"
#include "station/RegistryHelpers.h"

bool CSettings::LoadFromFile(const std::string& path) {
  CSharedFile file;
  if (file.Open(path, CSharedFile::read, ShareMode::denyWrite) != ERROR_SUCCESS) return false;
  std::vector<std::uint8_t> bytes;
  if (!file.ReadAll(&bytes)) return false;
  file.Close();
  // A damaged file must not take the program down: any error in reading it
  // makes the load fail.
  try {
    CArchive ar(std::move(bytes));
    Serialize(ar);
  } catch (...) {  // whatever a derived Serialize throws
    return false;
  }
  return true;
}

bool CSettings::SaveToFile(const std::string& path) {
  // The whole file is made in memory first and then replaces the old one, so
  // a failure at any point leaves the old file as it was.
  CArchive ar;
  try {
    Serialize(ar);
  } catch (...) {
    return false;
  }
  // Another instance reading or writing the file keeps it.
  CSharedFile guard;
  LONG rc = guard.Open(path, CSharedFile::read, ShareMode::exclusive);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
  return ar.SaveTo(path);
}

std::string CSettings::GetDefaultFolder() {
  std::string folder;
  CheckFolder(HomeFolder() + "/Brenlow", "", &folder, true);
  return folder;
}

HKEY CSettings::OpenKey(HKEY root, const std::string& subkey, HKEY openKey) {
  if (openKey) return openKey;
  HKEY key = nullptr;
  if (RegistryOpenKey(root, subkey, &key, nullptr, true) != ERROR_SUCCESS) return nullptr;
  return key;
}

void CSettings::CloseKey(HKEY key, bool suppliedByCaller) {
  if (key && !suppliedByCaller) RegCloseKey(key);
}
