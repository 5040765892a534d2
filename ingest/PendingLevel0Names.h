#pragma once
// Level 0 files that could not be given their final name (a folder or an
// unwritable entry in the way, a full disk) keep their temporary name. They
// are remembered in the registry, so that no sweep of temporary files takes
// them, and are renamed at the next start.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

constexpr const char* kPendingLevel0NamesKey = "Software\\Brenlow\\GVAR\\Pending level 0 names";

struct PendingLevel0Name {
  std::string temporaryPath;
  std::string finalPath;
};

class CPendingLevel0Names {
 public:
  // Far more than a station ever holds (each name stands for a frame of 5 MB
  // or more that could not be renamed); a store holding more is damaged.
  static constexpr std::size_t kMaxNames = 50000;

  explicit CPendingLevel0Names(std::string key = kPendingLevel0NamesKey) : m_key(std::move(key)) {}

  // Reads the registry's list in place of the one held, in one pass. An
  // entry that is not a temporary level 0 file ("GVS" + the mark of
  // TempFiles.h + ".tmp", or an earlier build's "GVS" + hex + ".tmp") with a
  // final name ("GV_*.gl0") in the same folder, both full paths, is dropped
  // and named to report; entries past kMaxNames are dropped and counted.
  // What is dropped leaves the registry in one transaction.
  void Load(const std::function<void(const std::string& line)>& report);
  // Holds the name for this run; false when the registry did not keep it
  // for the next.
  bool Add(const std::string& temporaryPath, const std::string& finalPath);
  // False when the registry still holds the name (it is let go here anyway).
  bool Remove(const std::string& temporaryPath);
  // Remove for many names, with the registry written in one transaction.
  bool Forget(const std::vector<std::string>& temporaryPaths);
  std::vector<PendingLevel0Name> List();

  static bool IsPendingName(const std::string& temporaryPath, const std::string& finalPath);

 private:
  // The registry's list made the one held; m_mutex is held.
  bool StoreHeld();

  std::mutex m_mutex;
  std::string m_key;
  std::vector<PendingLevel0Name> m_names;
};
