// libFuzzer target: arbitrary values under the key of level 0 files that
// kept their temporary names, loaded as at start-up. Whatever is kept must
// be a temporary level 0 file and its final name in one folder.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzScratchFolder.h"
#include "ingest/PendingLevel0Names.h"
#include "platform/log/PlatformLog.h"
#include "platform/registry/Registry.h"
#include "station/RegistryHelpers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = MakeFuzzScratchFolder("pendingnamesfuzz");
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  SetPlatformLogSink([](const std::string&) {});
  return 0;
}

// Records of: type byte, name length, value length, name bytes, value bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegistryDeleteKeyTree(HKEY_CURRENT_USER, kPendingLevel0NamesKey);
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, kPendingLevel0NamesKey, &key, nullptr, true) != ERROR_SUCCESS) return 0;
  std::size_t i = 0;
  while (i + 3 <= size) {
    const std::uint8_t type = data[i], nameLength = data[i + 1], valueLength = data[i + 2];
    i += 3;
    const std::size_t n = std::min<std::size_t>(nameLength, size - i);
    const std::string name(reinterpret_cast<const char*>(data + i), n);
    i += n;
    const std::size_t v = std::min<std::size_t>(valueLength, size - i);
    RegSetValueEx(key, name, type % 5, data + i, v);
    i += v;
  }
  RegCloseKey(key);
  CPendingLevel0Names names;
  names.Load([](const std::string&) {});
  for (const PendingLevel0Name& name : names.List()) {
    if (!CPendingLevel0Names::IsPendingName(name.temporaryPath, name.finalPath)) {
      std::fprintf(stderr, "kept a name that is not one: %s\n", name.temporaryPath.c_str());
      std::abort();
    }
  }
  return 0;
}
