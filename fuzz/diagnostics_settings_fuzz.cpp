// libFuzzer target: arbitrary registry values loaded as the Diagnostics
// settings, in a registry of its own.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/DiagnosticsSettingsFuzzInput.h"
#include "fuzz/FuzzScratchFolder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XDG_CONFIG_HOME", MakeFuzzScratchFolder("diagfuzz").c_str(), 1);
  RegistryReopenStore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!LoadDiagnosticsFromBytes(data, size)) {
    std::fprintf(stderr, "Diagnostics settings did not load, or did not load back as saved\n");
    std::abort();
  }
  return 0;
}
