/*
 * Reads the merged image of a PSD file in two stages over one source. Open walks the sections in
 * file order: header, palette, resources, layers. What it keeps for later includes the palette,
 * the channel count and m_ImageDataAt, the offset of the merged image. DecodePixels seeks to that
 * offset, so it depends on an Open that succeeded, and it passes each line to PutChannel. The
 * image is stored in planes, with the lines of one channel together, which is why PutChannel
 * writes one byte of each pixel at a time.
 */
#include "imaging/PLPSDDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/PLPackBits.h"

namespace {

// The length is compared unsigned before it is narrowed: 0xFFFFFFFF raises end of file here and
// does not reach Skip as -1.
void SkipChecked(PLDataSource* src, std::uint32_t n) {
  if (n > std::uint32_t(src->GetBytesLeft())) PLDataSource::RaiseEndOfFile();
  src->Skip(int(n));
}

}  // namespace

void PLPSDDecoder::Open(PLDataSource* source) {
  m_Layers.clear();
  const PLBYTE* h = source->ReadNBytes(26);
  if (std::memcmp(h, "8BPS", 4) != 0) RaiseError(PL_ERR_BAD_HEADER, "PSD decoder: This isn't a photoshop file.");
  const auto be16 = [&](int at) { return unsigned(h[at] << 8 | h[at + 1]); };
  const auto be32 = [&](int at) { return std::uint32_t(be16(at)) << 16 | be16(at + 2); };
  m_Channels = int(be16(12));
  const std::uint32_t height = be32(14), width = be32(18);
  const unsigned depth = be16(22);
  m_Mode = int(be16(24));

  // Colour-mode data: the palette of indexed files; other modes' data is skipped.
  const std::uint32_t modeLength = source->ReadDWordBE();
  // Opaque black throughout, so an indexed file with fewer than 768 palette bytes still gets
  // defined colours.
  for (int i = 0; i < 256; ++i) m_Pal[std::size_t(i)] = PLPixel32(0, 0, 0, 255);
  if (modeLength >= 768) {
    const PLBYTE* p = source->ReadNBytes(768);
    // The palette is three planes of 256 bytes: entry 5 takes red from byte 5, green from 261 and
    // blue from 517.
    for (int i = 0; i < 256; ++i) m_Pal[std::size_t(i)] = PLPixel32(p[i], p[256 + i], p[512 + i], 255);
    SkipChecked(source, modeLength - 768);
  } else {
    SkipChecked(source, modeLength);
  }
  ReadResources(source);

  const PLPixelFormat* pf = nullptr;
  switch (m_Mode) {
    case 1:
      pf = &PLPixelFormat::L8;
      for (int i = 0; i < 256; ++i) m_Pal[std::size_t(i)] = PLPixel32(PLBYTE(i), PLBYTE(i), PLBYTE(i), 255);
      break;
    case 2: pf = &PLPixelFormat::I8; break;
    case 3: pf = m_Channels < 4 ? &PLPixelFormat::X8R8G8B8 : &PLPixelFormat::A8R8G8B8; break;
    default: RaiseError(PL_ERR_CODEC, "This PSD color mode is not supported.");
  }
  // Other channel depths would be read as if they were bytes.
  if (depth != 8) RaiseError(PL_ERR_CODEC, "This PSD channel depth is not supported.");
  if (m_Channels < 1 || width < 1 || height < 1 || width > INT_MAX || height > INT_MAX)
    RaiseError(PL_ERR_BAD_HEADER, "PSD decoder: Illegal image size.");

  // Must run before the size checks: it sets m_ImageDataAt, from which they work out the bytes
  // left.
  ReadLayers(source);
  if (m_ImageDataAt > source->GetFileSize()) PLDataSource::RaiseEndOfFile();
  // A packed line of w bytes takes at least 2 bytes per 128.
  const std::int64_t left = source->GetFileSize() - m_ImageDataAt;
  // One channel alone is reckoned: 1000 by 1000 pixels need at least 15625 bytes. The check comes
  // before the bitmap is created, so a tiny file can't ask for a huge one.
  if (std::int64_t(width) * height > left * 64) PLDataSource::RaiseEndOfFile();
  SetDescription(int(width), int(height), GetResolution(), *pf);
}

void PLPSDDecoder::ReadResources(PLDataSource* source) {
  const std::uint32_t total = source->ReadDWordBE();
  if (total > std::uint32_t(source->GetBytesLeft())) PLDataSource::RaiseEndOfFile();
  const std::int64_t start = source->GetCurPos(), end = start + total;
  PLPoint res{0, 0};
  while (source->GetCurPos() < end) {
    if (std::memcmp(source->ReadNBytes(4), "8BIM", 4) != 0)
      RaiseError(PL_ERR_BAD_HEADER, "PSD decoder: Wrong signature in resource data block.");
    const unsigned id = source->ReadWordBE();
    const int nameLength = source->ReadByte();
    // The name with its length byte fills an even count: length 4 reads 5 more bytes, length 3
    // reads 3, and an empty name 1.
    source->ReadNBytes(nameLength + ((nameLength % 2 == 0) ? 1 : 0));
    const std::uint32_t size = source->ReadDWordBE();
    if (id == 1005 && size >= 16) {
      const PLBYTE* p = source->ReadNBytes(16);
      // The resolution is 16.16 fixed point and the fraction is dropped: 0x00480000 gives 72.
      res.x = int((std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]) >> 16);
      res.y = int((std::uint32_t(p[8]) << 24 | std::uint32_t(p[9]) << 16 | std::uint32_t(p[10]) << 8 | p[11]) >> 16);
      SkipChecked(source, size - 16);
    } else {
      SkipChecked(source, size);
    }
    if (size & 1) source->ReadNBytes(1);
  }
  // A block that claims more than the section holds does not move the rest.
  source->Seek(int(end), 0);
  m_Resolution = res;
}

void PLPSDDecoder::ReadLayers(PLDataSource* source) {
  const std::uint32_t length = source->ReadDWordBE();
  const std::int64_t start = source->GetCurPos();
  // Set before the early returns, so a file without layers still has its image offset.
  m_ImageDataAt = start + length;
  if (length < 1) return;
  if (length > std::uint32_t(source->GetBytesLeft())) PLDataSource::RaiseEndOfFile();
  const std::uint32_t infoLength = source->ReadDWordBE();
  if (infoLength < 1) return;
  int count = std::int16_t(source->ReadWordBE());
  // A negative count is used by its size: -3 reads three records. As the value is an int by now,
  // even -32768 has a positive counterpart.
  count = std::abs(count);
  for (int i = 0; i < count; ++i) {
    Layer layer;
    const PLBYTE* p = source->ReadNBytes(18);
    const auto be32 = [&](int at) {
      return std::int32_t(std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 | std::uint32_t(p[at + 2]) << 8 | p[at + 3]);
    };
    layer.top = be32(0), layer.left = be32(4), layer.bottom = be32(8), layer.right = be32(12);
    const int channels = p[16] << 8 | p[17];
    if (std::int64_t(channels) * 6 > source->GetBytesLeft()) PLDataSource::RaiseEndOfFile();
    for (int c = 0; c < channels; ++c) {
      LayerChannel ch;
      ch.id = std::int16_t(source->ReadWordBE());
      ch.length = source->ReadDWordBE();
      layer.channels.push_back(ch);
    }
    const PLBYTE* blend = source->ReadNBytes(12);
    std::memcpy(layer.blendSignature, blend, 4);
    std::memcpy(layer.blendKey, blend + 4, 4);
    layer.opacity = blend[8];
    layer.clipping = blend[9];
    layer.flags = blend[10];  // blend[11] is the filler byte
    layer.extraLength = source->ReadDWordBE();
    SkipChecked(source, layer.extraLength);
    m_Layers.push_back(std::move(layer));
  }
}

void PLPSDDecoder::PutChannel(PLBmp* bmp, int y, int c, const PLBYTE* data) const {
  const int width = GetWidth();
  PLBYTE* line = bmp->GetLineArray()[y];
  if (bmp->GetBitsPerPixel() == 8) {
    if (c == 0) std::memcpy(line, data, std::size_t(width));
    return;
  }
  // Channels 0, 1, 2 are red, green and blue; every further one is alpha.
  static const int offsets[4] = {2, 1, 0, 3};
  // A 32-bit pixel lies in memory as blue, green, red, alpha, so red, channel 0, goes to byte 2.
  const int at = offsets[std::min(c, 3)];
  for (int x = 0; x < width; ++x) line[4 * x + at] = data[x];
}

void PLPSDDecoder::DecodePixels(PLBmp* bmp) {
  if (bmp->GetBitsPerPixel() == 8) bmp->SetPalette(m_Pal.data());
  const int width = GetWidth(), height = GetHeight();
  // Three-channel files bring no alpha, so it is made opaque first; a fourth channel overwrites
  // it.
  if (bmp->GetBitsPerPixel() == 32)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) bmp->GetLineArray()[y][4 * x + 3] = 255;
  m_pDataSrc->Seek(int(m_ImageDataAt), 0);
  const unsigned compression = m_pDataSrc->ReadWordBE();
  if (compression == 2 || compression == 3) RaiseError(PL_ERR_BAD_HEADER, "PSD decoder: Compression type not supported.");
  if (compression > 3) RaiseError(PL_ERR_BAD_HEADER, "PSD decoder: Compression unknown.");
  if (compression == 0) {
    for (int c = 0; c < m_Channels; ++c)
      for (int y = 0; y < height; ++y) PutChannel(bmp, y, c, m_pDataSrc->ReadNBytes(width));
  } else {
    const std::int64_t lines = std::int64_t(m_Channels) * height;
    if (lines * 2 > m_pDataSrc->GetBytesLeft()) PLDataSource::RaiseEndOfFile();
    std::vector<std::uint16_t> counts(static_cast<std::size_t>(lines));
    // The whole table is read, even for channels that are not used, because the packed data starts
    // only after it.
    for (auto& n : counts) n = m_pDataSrc->ReadWordBE();
    // With one or two channels only the first is stored; with more, the first four.
    const int stored = m_Channels < 3 ? 1 : std::min(m_Channels, 4);
    std::vector<PLBYTE> line(static_cast<std::size_t>(width));
    for (int c = 0; c < stored; ++c)
      for (int y = 0; y < height; ++y) {
        const std::uint16_t n = counts[std::size_t(c) * std::size_t(height) + std::size_t(y)];
        // PLUnpackBits leaves missing bytes alone; without the clearing a short line would show
        // the end of the previous one.
        std::fill(line.begin(), line.end(), 0);
        PLUnpackBits(m_pDataSrc->ReadNBytes(n), n, line.data(), line.size());
        PutChannel(bmp, y, c, line.data());
      }
  }
  m_Layers.clear();
}

void PLPSDDecoder::Close() {
  m_Layers.clear();
  PLPicDecoder::Close();
}
