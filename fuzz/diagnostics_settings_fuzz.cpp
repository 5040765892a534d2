// libFuzzer target: arbitrary registry values loaded as the Diagnostics
// settings, in a registry of its own.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/DiagnosticsSettingsFuzzInput.h"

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
  std::string pattern = (std::filesystem::temp_directory_path() / "halvane-diagfuzz-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  Folder() = buffer.data();
  setenv("XDG_CONFIG_HOME", Folder().c_str(), 1);
  RegistryReopenStore();
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!LoadDiagnosticsFromBytes(data, size)) {
    std::fprintf(stderr, "Diagnostics settings did not load, or did not load back as saved\n");
    std::abort();
  }
  return 0;
}
