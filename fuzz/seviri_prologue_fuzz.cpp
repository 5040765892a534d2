// libFuzzer target: arbitrary bytes through ReadPrologueBytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz/XRITFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A false result becomes a crash through abort, which libFuzzer reports together with the input
  // that caused it.
  if (!ReadPrologueBytes(data, size)) {
    std::fprintf(stderr, "ReadPrologueBytes broke its promise\n");
    std::abort();
  }
  return 0;
}
