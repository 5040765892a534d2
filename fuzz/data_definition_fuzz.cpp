// libFuzzer target: arbitrary bytes through ParseDataDefinitionBytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz/XRITFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer ignores a false result, so the abort is what makes it report and keep the input.
  if (!ParseDataDefinitionBytes(data, size)) {
    std::fprintf(stderr, "ParseDataDefinitionBytes broke its promise\n");
    std::abort();
  }
  return 0;
}
