#pragma once
// Base of every persistent settings object (calibrations, overlays, receiver
// settings): copy, reset, registry, archive and whole-file protocol.
#include <string>

#include "platform/archive/Archive.h"
#include "platform/registry/Registry.h"

class CSettings {
 public:
  virtual ~CSettings() = default;

  virtual CSettings* CopyFrom(const CSettings* other) { return this; }
  virtual void Reset() {}
  // A derived class opens its key with OpenKey, so that a caller may pass an
  // already open key (which stays open) or a root and subkey.
  virtual bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) {
    return true;
  }
  virtual bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) { return true; }
  virtual void Serialize(CArchive& ar) {}

  // Runs Serialize on the whole file. A missing or damaged file gives false;
  // a failed save leaves the old file in place.
  virtual bool LoadFromFile(const std::string& path);
  virtual bool SaveToFile(const std::string& path);
  // "Brenlow" under the user's home folder, created when missing, with its
  // trailing slash.
  virtual std::string GetDefaultFolder();

 protected:
  HKEY OpenKey(HKEY root, const std::string& subkey, HKEY openKey);
  void CloseKey(HKEY key, bool suppliedByCaller);
};
