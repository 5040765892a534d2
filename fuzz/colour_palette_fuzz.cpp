// libFuzzer target: arbitrary registry values loaded as the colour pickers'
// shared palette, in a registry of its own.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/ColourPaletteFuzzInput.h"
#include "fuzz/FuzzScratchFolder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XDG_CONFIG_HOME", MakeFuzzScratchFolder("palettefuzz").c_str(), 1);
  RegistryReopenStore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!LoadColourPaletteFromBytes(data, size)) {
    std::fprintf(stderr, "The palette did not load valid ranks, or did not load back as saved\n");
    std::abort();
  }
  return 0;
}
