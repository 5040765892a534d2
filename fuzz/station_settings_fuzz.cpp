// libFuzzer target: arbitrary registry values of the station's keys, loaded
// as at start-up.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzScratchFolder.h"
#include "fuzz/StationSettingsFuzzInput.h"
#include "platform/log/PlatformLog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = MakeFuzzScratchFolder("settingsfuzz");
  // The last argument replaces any inherited value, so code that finds its settings through either
  // variable works in the scratch folder and not in the user's own.
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("HOME", folder.c_str(), 1);
  // Log lines are dropped to keep them out of the fuzzer's output.
  SetPlatformLogSink([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!station_settings_fuzz::LoadStationSettingsFrom(data, size)) {
    std::fprintf(stderr, "settings saved and loaded again differ\n");
    std::abort();
  }
  return 0;
}
