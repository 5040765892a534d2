/*
 * Resizes a bitmap in two passes: ScaleLines brings each source row to the new width in a buffer,
 * then ScaleColumns blends buffer rows into the output rows. Both take their weights from
 * PLCalcContributions, whose integer weights for one output add up to 256, so an even area keeps
 * its value. 24- and 32-bit sources run directly; for others ApplyTo calls itself on a 32-bit
 * copy. Sizes are checked before the caller's destination is recreated, so a refused size leaves
 * it as it was.
 */
#include "imaging/PLFilterResizeBilinear.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "imaging/PLAnyBmp.h"

namespace {
// Reach of the kernel in input pixels. Shrinking widens it so that an output covers its share of
// the inputs: 100 to 25 has scale 0.25 and support 0.64 / 0.25 = 2.56, while enlarging keeps 0.64.
double Support(int n, int m, const PLContribDef& kernel) {
  const double scale = double(m) / n;
  return scale < 1.0 ? kernel.GetWidth() / scale : kernel.GetWidth();
}
}  // namespace

void PLCheckContributions(int n, int m, const PLContribDef& kernel) {
  if (n < 1 || m < 1) throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
  // The weights of every output are kept at once: their memory, like the
  // bitmaps', is bounded, and a pass that would need more is refused.
  const double weightsPerOutput = std::min(2.0 * std::ceil(Support(n, m, kernel)) + 1.0, double(n));
  const double bytes = double(m) * (sizeof(PLContribution) + 32.0 + weightsPerOutput * sizeof(int));
  if (!(bytes <= double(PLBmp::kMaxBitmapBytes))) throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
}

std::vector<PLContribution> PLCalcContributions(int n, int m, const PLContribDef& kernel) {
  PLCheckContributions(n, m, kernel);
  const double scale = double(m) / n;
  const double support = Support(n, m, kernel);
  std::vector<PLContribution> out(static_cast<std::size_t>(m));
  const int window = 2 * int(std::ceil(support)) + 1;
  const double f = std::min(scale, 1.0);
  for (int i = 0; i < m; ++i) {
    // Lines up pixel centres, not corners: for 100 to 25, output 0 is centred on input 1.5 and
    // takes inputs 0 to 5.
    const double centre = (i + 0.5) / scale - 0.5;
    int left = std::max(0, int(std::floor(centre - support)));
    const int right = std::min(n - 1, int(std::ceil(centre + support)));
    // Rounding outwards on both sides can yield one input more than the window
    // PLCheckContributions allowed for. Centre 10.5 with support 0.64 spans 9 to 12; 9 is dropped,
    // and at distance 1.5 it has no weight anyway.
    if (right - left + 1 > window) ++left;
    PLContribution& c = out[std::size_t(i)];
    c.left = left;
    c.weights.assign(std::size_t(std::max(0, right - left + 1)), 0);
    int sum = 0;
    for (int j = left; j <= right; ++j) {
      // At a scale of 1/200 even the peak is int(0.64 * 256 / 200) = 0, which leads to the branch
      // for a zero sum.
      const int w = int(f * kernel.GetValue((centre - j) * f) * 256.0);
      c.weights[std::size_t(j - left)] = w;
      sum += w;
    }
    if (c.weights.empty()) continue;
    if (sum > 0) {
      // The rescaled weights are truncated, so the last one takes the remainder to keep the sum at
      // 256. Raw weights 16, 32, 32, 16, 0, 0 (sum 96) become 42, 85, 85, 42, 0, and the last gets
      // 2.
      int others = 0;
      for (std::size_t k = 0; k + 1 < c.weights.size(); ++k) {
        c.weights[k] = c.weights[k] * 256 / sum;
        others += c.weights[k];
      }
      c.weights.back() = 256 - others;
    } else {
      // Shrinking by a large factor truncates every weight to zero: the
      // nearest input carries the output rather than it turning black.
      const int nearest = std::clamp(int(std::lround(centre)), left, right);
      c.weights[std::size_t(nearest - left)] = 256;
    }
  }
  return out;
}

template <class DataClass>
void C2PassScale<DataClass>::ScaleLines(const PLBYTE* const* inLines, int inWidth, int height, int outWidth,
                                        PLBYTE* const* outLines) const {
  constexpr int channels = DataClass::kChannels;
  const auto contrib = PLCalcContributions(inWidth, outWidth, m_Kernel);
  for (int y = 0; y < height; ++y) {
    const PLBYTE* in = inLines[y];
    PLBYTE* out = outLines[y];
    for (int i = 0; i < outWidth; ++i) {
      const PLContribution& c = contrib[std::size_t(i)];
      for (int ch = 0; ch < channels; ++ch) {
        int acc = 0;
        const PLBYTE* p = in + std::size_t(c.left) * channels + ch;
        for (std::size_t k = 0; k < c.weights.size(); ++k, p += channels) acc += c.weights[k] * *p;
        // The weights add up to 256, so adding 128 before dividing rounds to nearest.
        out[std::size_t(i) * channels + ch] = PLBYTE(std::clamp((acc + 128) / 256, 0, 255));
      }
    }
  }
}

// Adds whole weighted rows into one accumulator per byte, so memory is read row by row; channels
// need no telling apart since each byte only meets bytes of its own column.
template <class DataClass>
void C2PassScale<DataClass>::ScaleColumns(const PLBYTE* const* inLines, int inHeight, int width, int outHeight,
                                          PLBYTE* const* outLines) const {
  const int rowBytes = width * DataClass::kChannels;
  const auto contrib = PLCalcContributions(inHeight, outHeight, m_Kernel);
  std::vector<int> acc(static_cast<std::size_t>(rowBytes));
  for (int i = 0; i < outHeight; ++i) {
    const PLContribution& c = contrib[std::size_t(i)];
    std::fill(acc.begin(), acc.end(), 0);
    for (std::size_t k = 0; k < c.weights.size(); ++k) {
      const int w = c.weights[k];
      if (w == 0) continue;
      const PLBYTE* in = inLines[c.left + int(k)];
      for (int x = 0; x < rowBytes; ++x) acc[std::size_t(x)] += w * in[x];
    }
    PLBYTE* out = outLines[i];
    for (int x = 0; x < rowBytes; ++x) out[x] = PLBYTE(std::clamp((acc[std::size_t(x)] + 128) / 256, 0, 255));
  }
}

template <class DataClass>
void C2PassScale<DataClass>::Scale(const PLBYTE* const* srcLines, int srcWidth, int srcHeight,
                                   PLBYTE* const* dstLines, int dstWidth, int dstHeight) const {
  const std::size_t rowBytes = std::size_t(dstWidth) * DataClass::kChannels;
  // The horizontal pass keeps the source's height: widening a tall source may
  // need far more than either bitmap.
  if (double(rowBytes) * srcHeight > double(PLBmp::kMaxBitmapBytes))
    throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
  std::vector<PLBYTE> buffer;
  std::vector<PLBYTE*> rows;
  try {
    buffer.resize(rowBytes * std::size_t(srcHeight));
    rows.resize(std::size_t(srcHeight));
  } catch (const std::bad_alloc&) {
    throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory");
  }
  for (int y = 0; y < srcHeight; ++y) rows[std::size_t(y)] = buffer.data() + rowBytes * std::size_t(y);
  ScaleLines(srcLines, srcWidth, srcHeight, dstWidth, rows.data());
  ScaleColumns(rows.data(), srcHeight, dstWidth, dstHeight, dstLines);
}

// The templates' bodies are visible only here, so a further pixel type needs its own instantiation
// in this list.
template class C2PassScale<CDataRGBA_UBYTE>;
template class C2PassScale<CDataRGB_UBYTE>;

void PLFilterResizeBilinear::ApplyTo(const PLBmp* source, PLBmp* destination, PLIProgressNotification*) const {
  if (!source || !destination) return;
  const int bits = source->GetBitsPerPixel();
  if (bits != 24 && bits != 32) {
    PLAnyBmp wide, scaled;
    wide.CopyInFormat(*source, PLPixelFormat::X8R8G8B8);
    ApplyTo(&wide, &scaled);
    if (bits <= 8 && source->GetPalette()) {
      // Palette images keep their palette: each scaled colour takes its nearest entry.
      destination->Create(m_NewXSize, m_NewYSize, source->GetPixelFormat(), nullptr, 0, source->GetResolution());
      destination->SetPalette(source->GetPalette());
      // Remembers the entry found for each colour, so the palette is searched once per distinct
      // colour.
      std::unordered_map<std::uint32_t, PLBYTE> nearest;
      for (int y = 0; y < m_NewYSize; ++y) {
        const PLPixel32* in = scaled.GetLineArray32()[y];
        PLBYTE* out = destination->GetLineArray()[y];
        // Bits are only OR-ed in below, so the row must start at zero.
        if (bits == 1) std::memset(out, 0, std::size_t(destination->GetBytesPerLine()));
        for (int x = 0; x < m_NewXSize; ++x) {
          const std::uint32_t key = std::uint32_t(in[x].b) | (std::uint32_t(in[x].g) << 8) | (std::uint32_t(in[x].r) << 16);
          auto it = nearest.find(key);
          if (it == nearest.end()) it = nearest.emplace(key, destination->NearestPaletteEntry(key)).first;
          // One-bit rows put the leftmost pixel in the high bit: x = 10 sets 0x20 in byte 1.
          if (bits == 8)
            out[x] = it->second;
          else if (it->second)
            out[x >> 3] |= PLBYTE(0x80 >> (x & 7));
        }
      }
    } else {
      destination->CopyInFormat(scaled, source->GetPixelFormat());
      destination->SetResolution(source->GetResolution());
    }
    return;
  }
  const int channels = bits / 8;
  const int inWidth = source->GetWidth(), inHeight = source->GetHeight();
  if (m_NewXSize < 1 || m_NewYSize < 1 || double(m_NewXSize) * channels * inHeight > double(PLBmp::kMaxBitmapBytes))
    throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
  // The weights are worked out before the destination is touched.
  PLCheckContributions(inWidth, m_NewXSize, PLBilinearContribDef());
  PLCheckContributions(inHeight, m_NewYSize, PLBilinearContribDef());
  // The source is read after this, so the two must be different bitmaps.
  destination->Create(m_NewXSize, m_NewYSize, source->GetPixelFormat(), nullptr, 0, source->GetResolution());
  // C2PassScale holds a reference to the kernel, so the kernel must live until Scale returns.
  const PLBilinearContribDef kernel;
  if (channels == 4)
    C2PassScale<CDataRGBA_UBYTE>(kernel).Scale(source->GetLineArray(), inWidth, inHeight,
                                               destination->GetLineArray(), m_NewXSize, m_NewYSize);
  else
    C2PassScale<CDataRGB_UBYTE>(kernel).Scale(source->GetLineArray(), inWidth, inHeight,
                                              destination->GetLineArray(), m_NewXSize, m_NewYSize);
}
