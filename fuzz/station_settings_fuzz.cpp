// libFuzzer target: arbitrary registry values of the station's keys, loaded
// as at start-up.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/StationSettingsFuzzInput.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "halvane-settingsfuzz-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  Folder() = buffer.data();
  std::atexit(RemoveFolder);
  setenv("XDG_CONFIG_HOME", Folder().c_str(), 1);
  setenv("HOME", Folder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!station_settings_fuzz::LoadStationSettingsFrom(data, size)) {
    std::fprintf(stderr, "settings saved and loaded again differ\n");
    std::abort();
  }
  return 0;
}
