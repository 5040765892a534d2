// Writes settings stores as the registry fuzz target's seed corpus: one as
// the program leaves it after a first run, and damaged ones as another
// program could leave them.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/receivers/ReceiverSettings.h"
#include "platform/registry/Registry.h"
#include "satdata/CalibrationArray.h"
#include "satdata/GVARCalibration.h"
#include "station/RegistryHelpers.h"

namespace fs = std::filesystem;

// Builds a settings store through the registry code in a temporary folder, then copies it out as
// the first seed. Four more copies are each altered with one SQL statement. The store must be
// reopened before it is copied, so that the file holds everything written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path work = fs::temp_directory_path() / ("halvane-registryseeds-" + std::to_string(getpid()));
  fs::create_directories(work);
  // This has to come before the reopen, so that the writes below go to the temporary folder and
  // not to the user's own settings.
  setenv("XDG_CONFIG_HOME", work.c_str(), 1);
  RegistryReopenStore();
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Station", &key, nullptr, true) == ERROR_SUCCESS) {
    RegistryWriteDword(key, "Maxidleblocks", 300);
    RegistryWriteString(key, "Level 0 folder", "/home/station/Brenlow/Data/GVAR");
    RegCloseKey(key);
  }
  CreateReceiverSettings(9)->WriteToRegistry(HKEY_CURRENT_USER, kReceiverSettingsKey);
  CCalibrationArray planes;
  planes.SetCalibration(0, std::make_unique<CGVARCalibration>());
  planes.WriteToRegistry(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Calibration");
  RegistryReopenStore();  // checkpoints the journal into the file

  const fs::path db = work / "Brenlow/registry.db";
  fs::copy_file(db, out / "first-run.db", fs::copy_options::overwrite_existing);
  // In order: a changed parent link, which forms a loop if the newest key lies below key 1; a key
  // name containing the path separator; a trigger that empties the key table on any new value; and
  // 4000 zero bytes in place of a frequency.
  const char* damage[] = {
      "UPDATE keys SET parent = (SELECT max(id) FROM keys) WHERE id = 1;",
      "INSERT INTO keys(parent, name) SELECT id, 'a\\b' FROM keys WHERE name = 'GVAR';",
      "CREATE TRIGGER t AFTER INSERT ON vals BEGIN DELETE FROM keys; END;",
      "UPDATE vals SET data = zeroblob(4000) WHERE name = 'Frequency';",
  };
  int n = 0;
  for (const char* sql : damage) {
    const fs::path copy = out / ("damaged-" + std::to_string(n++) + ".db");
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    sqlite3* handle = nullptr;
    // Errors are ignored: if the statement fails, the seed simply stays an unaltered copy.
    if (sqlite3_open(copy.c_str(), &handle) == SQLITE_OK) sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
    // SQLite wants the handle closed even when opening failed.
    sqlite3_close(handle);
  }
  fs::remove_all(work);
  return 0;
}
