/*
 * Reverses the bytes of each whole word through one template, whose parameter N is the word size
 * in bytes.
 */
#include "station/ByteOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
template <std::size_t N>
bool SwapWords(void* source, std::size_t length, void* destination) {
  if (!source) return false;
  const auto* in = static_cast<const std::uint8_t*>(source);
  auto* out = static_cast<std::uint8_t*>(destination ? destination : source);
  // With 7 bytes and N = 4 only the first 4 are processed; the other 3 are not copied to a
  // separate destination either.
  const std::size_t whole = length - length % N;
  std::uint8_t word[N];
  for (std::size_t i = 0; i < whole; i += N) {
    std::memcpy(word, in + i, N);
    std::reverse(word, word + N);
    std::memcpy(out + i, word, N);
  }
  return true;
}
}  // namespace

bool SwapBytes16(void* s, std::size_t n, void* d) { return SwapWords<2>(s, n, d); }
bool SwapBytes32(void* s, std::size_t n, void* d) { return SwapWords<4>(s, n, d); }
bool SwapBytes64(void* s, std::size_t n, void* d) { return SwapWords<8>(s, n, d); }
