// libFuzzer target: arbitrary bytes as the settings store.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzScratchFolder.h"
#include "fuzz/RegistryFuzzInput.h"
#include "platform/log/PlatformLog.h"

// Prepares a scratch folder and silences the log once, then runs each input as a settings store in
// that folder. A store that could not be written aborts, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratchFolder("registryfuzz");
  SetPlatformLogSink([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!RunRegistryStoreBytes(data, size, FuzzScratchFolderPath())) {
    std::fprintf(stderr, "store could not be written in %s\n", FuzzScratchFolderPath().c_str());
    std::abort();
  }
  return 0;
}
