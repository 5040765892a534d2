// libFuzzer target: arbitrary bytes as the stored password text of the user
// lock. Whatever decodes must scramble and decode back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/UserLock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string stored(reinterpret_cast<const char*>(data), size);
  std::string password;
  if (DecodeStoredPassword(stored, &password)) {
    std::string again;
    if (!DecodeStoredPassword(EncodeStoredPassword(password), &again) || again != password) std::abort();
  }
  return 0;
}
