// libFuzzer target: arbitrary bytes read as a receiver's reply.
#include <cstdio>
#include <cstdlib>

#include "fuzz/ReceiverReplyFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!ReadReceiverReplyBytes(data, size)) {
    std::fprintf(stderr, "The reply reader handed out a field that is not in the payload\n");
    std::abort();
  }
  return 0;
}
