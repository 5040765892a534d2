// libFuzzer target: arbitrary bytes read as SMTP server replies.
#include <cstdio>
#include <cstdlib>

#include "fuzz/SmtpReplyFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!ReadSmtpReplyBytes(data, size)) {
    std::fprintf(stderr, "replies differ with the split\n");
    std::abort();
  }
  return 0;
}
