/*
 * Reads the 128-byte header, unpacks the run-length coded data into one block, then turns each
 * line into 32-bit pixels. Open checks the header and keeps the depth, plane count, line length
 * and 16-colour palette that DecodePixels relies on. DecodePixels carries on reading where Open
 * stopped, so the source must not be moved in between. Except for three 8-bit planes, pixels are
 * first gathered as palette indices and then looked up.
 */
#include "imaging/PLPCXDecoder.h"

#include <cstring>
#include <vector>

namespace {

// The cast makes the value signed: bytes FF FF give -1, not 65535.
int Le16(const PLBYTE* p) { return std::int16_t(p[0] | (p[1] << 8)); }

}  // namespace

void PLPCXDecoder::Open(PLDataSource* source) {
  const PLBYTE* h = source->ReadNBytes(128);
  if (h[0] != 0x0A) RaiseError(PL_ERR_WRONG_KIND, "Error decoding pcx: Not a PCX file.");
  if (h[2] != 1) RaiseError(PL_ERR_WRONG_KIND, "File has unknown encoding scheme.");
  m_Bits = h[3];
  m_Planes = h[65];
  m_BytesPerLine = h[66] | (h[67] << 8);
  if (m_Bits == 1) {
    if (m_Planes > 4) RaiseError(PL_ERR_BAD_HEADER, "Can't handle image with more than 4 planes.");
  } else if ((m_Bits != 2 && m_Bits != 4 && m_Bits != 8) || (m_Planes != 1 && m_Planes != 3)) {
    RaiseError(PL_ERR_BAD_HEADER, "Can't handle bits per pixel image with planes.");
  }
  if (m_Planes < 1) RaiseError(PL_ERR_BAD_HEADER, "Can't handle bits per pixel image with planes.");
  if (m_Planes == 3 && m_Bits != 8 && m_Bits != 1) RaiseError(PL_ERR_LIMIT, "Can't handle more than 1 bit per pixel.");
  // The header holds inclusive corners, so columns 0 to 639 give a width of 640.
  const int width = Le16(h + 8) - Le16(h + 4) + 1;
  const int height = Le16(h + 10) - Le16(h + 6) + 1;
  if (width < 1 || height < 1 || m_BytesPerLine < 1) RaiseError(PL_ERR_BAD_HEADER, "Error decoding pcx: Illegal image size.");
  for (int i = 0; i < 16; ++i) m_HeaderPalette[std::size_t(i)] = PLPixel32(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i], 255);
  const PLPoint res{Le16(h + 12), Le16(h + 14)};
  // A run of two bytes gives at most 63: the data must be there for at least that much.
  const std::int64_t total = std::int64_t(m_Planes) * m_BytesPerLine * height;
  if (total > std::int64_t(source->GetBytesLeft()) * 63) PLDataSource::RaiseEndOfFile();
  SetDescription(width, height, PLPoint{std::max(res.x, 0), std::max(res.y, 0)}, PLPixelFormat::X8R8G8B8);
}

void PLPCXDecoder::DecodePixels(PLBmp* bmp) {
  const int width = GetWidth(), height = GetHeight();
  const std::size_t lineBytes = std::size_t(m_Planes) * std::size_t(m_BytesPerLine);
  const std::size_t total = lineBytes * std::size_t(height);
  // Data that ends early leaves the rest of the picture black.
  std::vector<PLBYTE> image(total, 0);
  std::size_t at = 0;
  try {
    // The data is unpacked as one stream, so a run may cross from one line into the next.
    while (at < total) {
      const PLBYTE b = m_pDataSrc->ReadByte();
      // The top two bits mark a run and the low six its length: C5 07 gives five bytes of 7. A
      // plain byte of C0 or more therefore has to be stored as a run of one.
      if (b >= 0xC0) {
        const std::size_t count = b & 0x3F;
        const PLBYTE v = m_pDataSrc->ReadByte();
        // Keeps the memset inside the image; at is at most total, so the subtraction cannot wrap.
        if (count > total - at) RaiseError(PL_ERR_LIMIT, "repeat count spans end of image.");
        std::memset(image.data() + at, v, count);
        at += count;
      } else {
        image[at++] = b;
      }
    }
  } catch (const PLTextException& e) {
    // Just the end of the data is tolerated; other errors, such as an overlong run, go on to the
    // caller.
    if (e.GetCode() != PL_ERR_END_OF_DATA) throw;
  }

  std::array<PLPixel32, 256> palette{};
  for (int i = 0; i < 16; ++i) palette[std::size_t(i)] = m_HeaderPalette[std::size_t(i)];
  if (m_Bits == 8 && m_Planes == 1) {
    // The 256 RGB triples are taken from straight after the pixel data, past one separating byte.
    m_pDataSrc->ReadNBytes(1);
    const PLBYTE* p = m_pDataSrc->ReadNBytes(768);
    for (int i = 0; i < 256; ++i) palette[std::size_t(i)] = PLPixel32(p[3 * i], p[3 * i + 1], p[3 * i + 2], 255);
  } else if (m_Bits == 1 && m_Planes == 1) {
    palette[0] = PLPixel32(0, 0, 0, 255);
    palette[1] = PLPixel32(255, 255, 255, 255);
  }

  // Sized for the larger of the line's data and the width, so the last loop stays in bounds.
  // Columns without data keep index 0.
  const std::size_t indexCount = std::size_t(m_BytesPerLine) * 8;
  std::vector<PLBYTE> index(std::max(indexCount, std::size_t(width)), 0);
  for (int y = 0; y < height; ++y) {
    const PLBYTE* in = image.data() + std::size_t(y) * lineBytes;
    PLPixel32* out = reinterpret_cast<PLPixel32*>(bmp->GetLineArray()[y]);
    if (m_Planes == 3 && m_Bits == 8) {
      // A line holds its red bytes, then its green, then its blue, each bpl long; columns beyond
      // bpl turn black.
      const std::size_t bpl = std::size_t(m_BytesPerLine);
      for (int x = 0; x < width; ++x) {
        const std::size_t i = std::size_t(x);
        out[x] = i < bpl ? PLPixel32(in[i], in[bpl + i], in[2 * bpl + i], 255) : PLPixel32(0, 0, 0, 255);
      }
      continue;
    }
    std::fill(index.begin(), index.end(), 0);
    if (m_Planes == 1) {
      const int perByte = 8 / m_Bits;
      const unsigned mask = (1u << m_Bits) - 1;
      const std::size_t n = std::min(index.size(), std::size_t(m_BytesPerLine) * std::size_t(perByte));
      // The leftmost pixel sits in the highest bits: at 2 bits a pixel, the byte 1B gives 0, 1, 2,
      // 3.
      for (std::size_t x = 0; x < n; ++x)
        index[x] = PLBYTE((in[x / std::size_t(perByte)] >> (8 - m_Bits * int(x % std::size_t(perByte) + 1))) & mask);
    } else {
      // Each plane adds one bit to the index: a pixel set in planes 0 and 2 gets 1 + 4 = 5.
      for (int plane = 0; plane < m_Planes; ++plane)
        for (std::size_t x = 0; x < indexCount; ++x)
          if (in[std::size_t(plane) * std::size_t(m_BytesPerLine) + x / 8] & (0x80 >> (x % 8)))
            index[x] = PLBYTE(index[x] | (1 << plane));
    }
    for (int x = 0; x < width; ++x) out[x] = palette[index[std::size_t(x)]];
  }
}
