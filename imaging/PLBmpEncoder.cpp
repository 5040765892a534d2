/*
 * Writes a bitmap as an uncompressed Windows bitmap file in one forward pass over the sink. The
 * headers and palette are built in memory and written first, so sizes and offsets are worked out
 * before any pixel is touched. The lines then follow from the bottom of the picture to the top,
 * padded and gathered into batches. WriteOrRaise carries both kinds of output to the sink.
 */
#include "imaging/PLBmpEncoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t kBatchBytes = std::int64_t(1) << 20;

void Put16(std::vector<PLBYTE>& out, unsigned v) {
  out.push_back(PLBYTE(v));
  out.push_back(PLBYTE(v >> 8));
}

void Put32(std::vector<PLBYTE>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(PLBYTE(v >> (8 * i)));
}

}  // namespace

void PLBmpEncoder::EncodeFormat(PLBmp* bmp, PLDataSink* sink) {
  const int bits = bmp->GetBitsPerPixel();
  // Checked before the first write, so an unsupported depth leaves the sink untouched.
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32)
    RaiseError(PL_ERR_CODEC, "Unsupported number of bits per pixel");
  const int width = bmp->GetWidth();
  const int height = bmp->GetHeight();
  const int fileBits = bits <= 8 ? bits : 24;
  const std::int64_t dataBytes = bits == 1 ? (width + 7) / 8 : std::int64_t(width) * fileBits / 8;
  // Lines are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes and are stored
  // as 16.
  const std::int64_t bytesPerLine = (dataBytes + 3) & ~std::int64_t(3);
  const int entries = bits <= 8 ? 1 << bits : 0;
  // 14 bytes of file header, 40 of info header and 4 per palette entry: 62 for 1 bit, 1078 for 8
  // bits, 54 for 24.
  const std::uint32_t offset = 54 + 4 * std::uint32_t(entries);
  const std::int64_t fileSize = offset + bytesPerLine * height;
  // Dots per inch to pixels per metre, rounded: 96 gives 3780.
  const auto ppm = [](int dpi) { return std::uint32_t(dpi * 39.37 + 0.5); };

  std::vector<PLBYTE> head;
  head.reserve(offset);
  head.push_back('B');
  head.push_back('M');
  Put32(head, std::uint32_t(fileSize));
  Put16(head, 0);
  Put16(head, 0);
  Put32(head, offset);
  Put32(head, 40);
  Put32(head, std::uint32_t(width));
  Put32(head, std::uint32_t(height));
  Put16(head, 1);
  Put16(head, unsigned(fileBits));
  Put32(head, 0);
  Put32(head, 0);
  Put32(head, ppm(bmp->GetResolution().x));
  Put32(head, ppm(bmp->GetResolution().y));
  Put32(head, 0);
  Put32(head, 0);
  const PLPixel32* pal = bmp->GetPalette();
  for (int i = 0; i < entries; ++i) {
    // Without a palette the indexes are written as a grey ramp.
    const PLPixel32 e = pal ? pal[i] : PLPixel32(PLBYTE(i), PLBYTE(i), PLBYTE(i), 0);
    head.push_back(e.b);
    head.push_back(e.g);
    head.push_back(e.r);
    head.push_back(e.a);
  }
  WriteOrRaise(sink, int(head.size()), head.data());

  // Lines go out a batch at a time: a file sink passes a large write
  // straight to the file instead of copying it into its buffer first.
  const int batchLines = int(std::max<std::int64_t>(1, std::min<std::int64_t>(height, kBatchBytes / bytesPerLine)));
  // Zero filled, and only dataBytes of each line are overwritten later, so the padding bytes stay
  // zero in every batch.
  std::vector<PLBYTE> batch(std::size_t(bytesPerLine) * std::size_t(std::max(batchLines, 1)), 0);
  PLBYTE** lines = bmp->GetLineArray();
  int inBatch = 0;
  // A positive height in the header means the bottom line is stored first.
  for (int y = height - 1, written = 0; y >= 0; --y, ++written) {
    const PLBYTE* in = lines[y];
    PLBYTE* line = batch.data() + std::size_t(inBatch) * std::size_t(bytesPerLine);
    if (bits <= 8) {
      std::memcpy(line, in, std::size_t(dataBytes));
    } else {
      const int step = bits / 8;
      for (int x = 0; x < width; ++x) {
        line[std::size_t(3 * x)] = in[step * x];
        line[std::size_t(3 * x + 1)] = in[step * x + 1];
        line[std::size_t(3 * x + 2)] = in[step * x + 2];
      }
    }
    // The last batch may be short, so the top line (y == 0) also forces a write.
    if (++inBatch == batchLines || y == 0) {
      WriteOrRaise(sink, int(bytesPerLine * inBatch), batch.data());
      inBatch = 0;
    }
    ReportProgress(double(written) / height);
  }
}
