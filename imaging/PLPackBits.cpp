/*
 * Expands one packed line, stopping when either the input or the output runs out, so neither
 * buffer is overrun.
 */
#include "imaging/PLPackBits.h"

#include <algorithm>
#include <cstring>

std::size_t PLUnpackBits(const PLBYTE* in, std::size_t inSize, PLBYTE* out, std::size_t outSize, int itemSize) {
  const std::size_t item = itemSize == 2 ? 2 : 1;
  std::size_t i = 0, o = 0;
  while (i < inSize && o < outSize) {
    const PLBYTE c = in[i++];
    if (c < 128) {
      // A run longer than the input left is cut to it.
      const std::size_t n = std::min((std::size_t(c) + 1) * item, inSize - i);
      const std::size_t copy = std::min(n, outSize - o);
      std::memcpy(out + o, in + i, copy);
      i += n;
      o += copy;
    } else if (c > 128) {
      if (inSize - i < item) break;
      // Control byte 254 writes the item three times.
      const std::size_t count = 257 - std::size_t(c);
      for (std::size_t k = 0; k < count && o < outSize; ++k)
        for (std::size_t b = 0; b < item && o < outSize; ++b) out[o++] = in[i + b];
      i += item;
    }
  }
  return o;
}
