#include "imaging/PLTIFFDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/PLTIFFIO.h"

namespace {

// Copies 8-bit samples with unassociated alpha as they are; libtiff's own
// routine would premultiply them.
void PLTIFFPutRGBAUnassociated(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                               int32_t fromskew, int32_t toskew, unsigned char* pp) {
  const int samples = img->samplesperpixel;
  fromskew *= samples;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      *cp++ = TIFFGetR(0) | uint32_t(pp[0]) | (uint32_t(pp[1]) << 8) | (uint32_t(pp[2]) << 16) |
              (uint32_t(pp[3]) << 24);
      pp += samples;
    }
    cp += toskew;
    pp += fromskew;
  }
}

}  // namespace

PLTIFFDecoder::~PLTIFFDecoder() {
  if (m_tif) TIFFClose(m_tif);
}

void PLTIFFDecoder::Open(PLDataSource* source) {
  if (m_tif) TIFFClose(m_tif);
  PLTIFFClearLastError();
  m_tif = PLTIFFOpenStream(source, nullptr);
  if (!m_tif) RaiseError(PL_ERR_WRONG_KIND, PLTIFFLastError());
  uint32_t width = 0, height = 0;
  TIFFGetField(m_tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(m_tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_BITSPERSAMPLE, &m_Bits);
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLESPERPIXEL, &m_Samples);
  if (!TIFFGetField(m_tif, TIFFTAG_PHOTOMETRIC, &m_Photometric))
    m_Photometric = m_Bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
  m_Tiled = TIFFIsTiled(m_tif);
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_PLANARCONFIG, &m_Planar);
  if (m_Bits < 1 || m_Samples < 1) RaiseError(PL_ERR_BAD_HEADER, "Illegal bits per sample.");
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
    RaiseError(PL_ERR_BAD_HEADER, "Illegal image size.");
  CheckLayout(width, height);

  const PLPixelFormat* pf = &PLPixelFormat::X8R8G8B8;
  if (!m_Tiled && m_Samples <= 2) {
    if (m_Samples == 1 && m_Bits == 1)
      pf = &PLPixelFormat::L1;
    else if (m_Bits <= 8)
      pf = m_Photometric <= PHOTOMETRIC_MINISBLACK ? &PLPixelFormat::L8 : &PLPixelFormat::I8;
    else if (m_Bits <= 16)
      pf = &PLPixelFormat::L16;
  }
  if (m_Samples == 4 && m_Photometric <= PHOTOMETRIC_RGB) pf = &PLPixelFormat::A8R8G8B8;

  float xres = 0, yres = 0;
  std::uint16_t unit = 0;
  const bool hasUnit = TIFFGetField(m_tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(m_tif, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(m_tif, TIFFTAG_YRESOLUTION, &yres);
  const auto dpi = [&](float r) -> int {
    if (!(r > 1.0f) || r > 1e6f) return 0;
    const double v = (hasUnit && unit != RESUNIT_INCH) ? r * 2.54 : r;
    return int(v + 0.5);
  };
  SetDescription(int(width), int(height), PLPoint{dpi(xres), dpi(yres)}, *pf);
}

// libtiff sizes its strip, tile and line buffers from the header alone: a
// header is held to what the readers below can use before any of them is made.
void PLTIFFDecoder::CheckLayout(std::uint32_t width, std::uint32_t height) {
  // Colour, alpha and a few extra channels; samples of up to 16 bits.
  constexpr std::uint16_t kMaxSamples = 8;
  constexpr std::uint16_t kMaxBits = 16;
  if (m_Samples > kMaxSamples || m_Bits > kMaxBits) RaiseError(PL_ERR_WRONG_KIND, "TIFF subformat not supported.");
  // A strip or a tile may reach past the picture, but not by more than a tile of 1024 x 1024.
  const auto fits = [](std::uint32_t part, std::uint32_t whole) { return part <= std::max<std::uint32_t>(whole, 1024); };
  bool ok = true;
  if (m_Tiled) {
    std::uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &tileLength);
    ok = tileWidth > 0 && tileLength > 0 && fits(tileWidth, width) && fits(tileLength, height);
  }
  const std::uint64_t line = (std::uint64_t(std::max<std::uint32_t>(width, 1024)) * m_Samples * m_Bits + 7) / 8;
  const std::uint64_t block = m_Tiled ? TIFFTileSize64(m_tif) : TIFFStripSize64(m_tif);
  if (!ok || block == 0 || block > line * std::max<std::uint32_t>(height, 1024))
    RaiseError(PL_ERR_BAD_HEADER, "TIFF strips or tiles do not fit the image.");
}

void PLTIFFDecoder::DecodePixels(PLBmp* bmp) {
  bool alpha = false;
  if (!m_Tiled && m_Samples <= 2 && m_Bits <= 8)
    DoLoColor(bmp);
  else if (GetPixelFormat() == PLPixelFormat::L16)
    DoGrey16(bmp);
  else if (IsInterleavedRgb8(&alpha))
    DoRgb8(bmp, alpha);
  else
    DoHiColor(bmp);
}

// Red, green and blue of 8 bits, interleaved, top line first (this program's
// own files and most others): libtiff's RGBA reader would hand these samples
// on unchanged, so they go from each strip or tile straight into the bitmap's
// lines. *alpha: a fourth sample is alpha, as the RGBA reader takes it (marked
// as associated, unassociated or unspecified); otherwise alpha is opaque.
bool PLTIFFDecoder::IsInterleavedRgb8(bool* alpha) const {
  if (m_Bits != 8 || m_Photometric != PHOTOMETRIC_RGB || m_Planar != PLANARCONFIG_CONTIG) return false;
  if (m_Samples != 3 && m_Samples != 4) return false;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_ORIENTATION, &orientation);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (orientation != ORIENTATION_TOPLEFT || extraCount > m_Samples - 3) return false;
  *alpha = extraCount == 1 && extra[0] <= EXTRASAMPLE_UNASSALPHA;
  return true;
}

void PLTIFFDecoder::DoRgb8(PLBmp* bmp, bool alpha) {
  const std::uint32_t width = std::uint32_t(GetWidth()), height = std::uint32_t(GetHeight());
  std::uint32_t blockWidth = width, blockLength = 0;
  if (m_Tiled) {
    TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &blockWidth);
    TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &blockLength);
  } else {
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &blockLength);
  }
  blockLength = std::min(blockLength, height);
  const tmsize_t blockSize = m_Tiled ? TIFFTileSize(m_tif) : TIFFStripSize(m_tif);
  const std::size_t inStride = std::size_t(blockWidth) * m_Samples;
  if (blockWidth == 0 || blockLength == 0 || blockSize < tmsize_t(inStride * blockLength))
    RaiseError(PL_ERR_LIMIT, "TIFF line shorter than its pixels.");
  std::vector<PLBYTE> block(static_cast<std::size_t>(blockSize));
  PLBYTE** lines = bmp->GetLineArray();
  const int samples = m_Samples;
  for (std::uint32_t top = 0; top < height; top += blockLength) {
    const std::uint32_t rows = std::min(blockLength, height - top);
    for (std::uint32_t left = 0; left < width; left += blockWidth) {
      const std::uint32_t cols = std::min(blockWidth, width - left);
      // The first block that cannot be read ends the decoding, as in the RGBA reader.
      const tmsize_t got = m_Tiled ? TIFFReadEncodedTile(m_tif, TIFFComputeTile(m_tif, left, top, 0, 0), block.data(), blockSize)
                                   : TIFFReadEncodedStrip(m_tif, TIFFComputeStrip(m_tif, top, 0), block.data(), blockSize);
      if (got < tmsize_t(inStride * (rows - 1) + std::size_t(cols) * std::size_t(samples)))
        RaiseError(PL_ERR_WRONG_KIND, PLTIFFLastError());
      for (std::uint32_t r = 0; r < rows; ++r) {
        const PLBYTE* in = block.data() + inStride * r;
        PLBYTE* out = lines[top + r] + std::size_t(left) * 4;
        for (std::uint32_t x = 0; x < cols; ++x, in += samples, out += 4) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = alpha ? in[3] : 255;
        }
      }
    }
  }
}

void PLTIFFDecoder::DoLoColor(PLBmp* bmp) {
  const int width = GetWidth(), height = GetHeight();
  const int bits = m_Bits;
  const int levels = 1 << bits;
  std::uint16_t photometric = m_Photometric;
  if (photometric > PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_PALETTE) photometric = PHOTOMETRIC_MINISWHITE;
  std::vector<PLPixel32> palette(static_cast<std::size_t>(levels));
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (photometric == PHOTOMETRIC_PALETTE && TIFFGetField(m_tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    bool small = true;
    for (int i = 0; i < levels; ++i) small = small && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    for (int i = 0; i < levels; ++i) {
      const auto v = [&](std::uint16_t c) { return PLBYTE(small ? c : c * 255 / 65535); };
      palette[std::size_t(i)] = PLPixel32(v(red[i]), v(green[i]), v(blue[i]), 255);
    }
  } else {
    for (int i = 0; i < levels; ++i) {
      const PLBYTE v = PLBYTE(i * (255 / (levels - 1)));
      palette[std::size_t(i)] = photometric == PHOTOMETRIC_MINISWHITE ? PLPixel32(PLBYTE(255 - v), PLBYTE(255 - v), PLBYTE(255 - v))
                                                                      : PLPixel32(v, v, v);
    }
  }

  const tmsize_t lineSize = TIFFScanlineSize(m_tif);
  if (lineSize <= 0) RaiseError(PL_ERR_LIMIT, PLTIFFLastError());
  std::vector<PLBYTE> buffer(std::size_t(lineSize), 0);
  PLBYTE** lines = bmp->GetLineArray();
  const bool packed = GetPixelFormat() == PLPixelFormat::L1;
  const std::size_t rowBytes = packed ? std::size_t((width + 7) / 8) : std::size_t(width);
  // Samples stored as separate planes: the first plane's scanline holds the first sample alone.
  const int stride = SamplesPerScanlinePixel();
  const std::size_t needed = (std::size_t(width) * stride * bits + 7) / 8;
  for (int y = 0; y < height; ++y) {
    if (TIFFReadScanline(m_tif, buffer.data(), uint32_t(y), 0) < 0 && y < height / 3)
      RaiseError(PL_ERR_LIMIT, PLTIFFLastError());
    if (std::size_t(lineSize) < needed) RaiseError(PL_ERR_LIMIT, "TIFF line shorter than its pixels.");
    PLBYTE* out = lines[y];
    if (packed) {
      std::memcpy(out, buffer.data(), rowBytes);
    } else if (bits == 8) {
      for (int x = 0; x < width; ++x) out[x] = buffer[std::size_t(x) * stride];
    } else {
      // Samples narrower than a byte, first sample of each pixel, high bits first.
      for (int x = 0; x < width; ++x) {
        const std::size_t bit = std::size_t(x) * stride * std::size_t(bits);
        unsigned v = 0;
        for (int b = 0; b < bits; ++b) {
          const std::size_t at = bit + std::size_t(b);
          v = (v << 1) | ((buffer[at / 8] >> (7 - at % 8)) & 1u);
        }
        out[x] = PLBYTE(v);
      }
    }
  }
  for (int i = 0; i < levels && i < 256; ++i)
    bmp->SetPaletteEntry(PLBYTE(i), palette[std::size_t(i)].r, palette[std::size_t(i)].g, palette[std::size_t(i)].b, 255);
}

void PLTIFFDecoder::DoGrey16(PLBmp* bmp) {
  // Only whole 16-bit samples fit the lines of "L16"; they are read as they are.
  if (m_Bits != 16) RaiseError(PL_ERR_WRONG_KIND, "TIFF subformat not supported.");
  const int width = GetWidth();
  const int stride = SamplesPerScanlinePixel();
  const tmsize_t lineSize = TIFFScanlineSize(m_tif);
  if (lineSize < tmsize_t(width) * stride * 2) RaiseError(PL_ERR_LIMIT, PLTIFFLastError());
  std::vector<std::uint16_t> buffer(std::size_t(lineSize / 2 + 1));
  PLBYTE** lines = bmp->GetLineArray();
  for (int y = 0; y < GetHeight(); ++y) {
    if (TIFFReadScanline(m_tif, buffer.data(), uint32_t(y), 0) < 0 && y < GetHeight() / 3)
      RaiseError(PL_ERR_LIMIT, PLTIFFLastError());
    std::uint16_t* out = reinterpret_cast<std::uint16_t*>(lines[y]);
    for (int x = 0; x < width; ++x) out[x] = buffer[std::size_t(x) * stride];
  }
}

void PLTIFFDecoder::DoHiColor(PLBmp* bmp) {
  char message[1024] = {};
  TIFFRGBAImage img;
  // Stop at the first strip or tile that cannot be read: carrying on would leave it black.
  if (!TIFFRGBAImageOK(m_tif, message) || !TIFFRGBAImageBegin(&img, m_tif, 1, message))
    RaiseError(PL_ERR_WRONG_KIND, "TIFF subformat not supported.");
  const int width = GetWidth(), height = GetHeight();
  // Pictures stored top line first are read in bands of whole strips or tiles (at least
  // 64 lines), each turned into bitmap lines while it is in the cache; others at once.
  std::uint32_t band = std::uint32_t(height);
  if (img.orientation == ORIENTATION_TOPLEFT) {
    std::uint32_t unit = 0;
    if (m_Tiled)
      TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &unit);
    else
      TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &unit);
    if (unit > 0 && unit < band) band = std::min(band, (63 / unit + 1) * unit);
    img.req_orientation = ORIENTATION_TOPLEFT;
  }
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[std::size_t(width) * band]);
  if (!raster) {
    TIFFRGBAImageEnd(&img);
    RaiseError(PL_ERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
  }
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (m_Bits == 8 && m_Samples == 4 && TIFFGetField(m_tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) &&
      extraCount == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA && img.isContig)
    img.put.contig = PLTIFFPutRGBAUnassociated;
  PLBYTE** lines = bmp->GetLineArray();
  const bool alpha = GetPixelFormat().HasAlpha();
  const bool topDown = img.req_orientation == ORIENTATION_TOPLEFT;
  for (int top = 0; top < height; top += int(band)) {
    const int rows = std::min(int(band), height - top);
    img.row_offset = top;
    if (!TIFFRGBAImageGet(&img, raster.get(), uint32_t(width), uint32_t(rows))) {
      TIFFRGBAImageEnd(&img);
      RaiseError(PL_ERR_WRONG_KIND, PLTIFFLastError());
    }
    for (int r = 0; r < rows; ++r) {
      // Without a band the raster is libtiff's default, bottom line first.
      const uint32_t* in = raster.get() + std::size_t(topDown ? r : rows - 1 - r) * std::size_t(width);
      PLBYTE* out = lines[top + r];
      for (int x = 0; x < width; ++x) {
        out[4 * x] = PLBYTE(TIFFGetB(in[x]));
        out[4 * x + 1] = PLBYTE(TIFFGetG(in[x]));
        out[4 * x + 2] = PLBYTE(TIFFGetR(in[x]));
        out[4 * x + 3] = alpha ? PLBYTE(TIFFGetA(in[x])) : 255;
      }
    }
  }
  TIFFRGBAImageEnd(&img);
}

void PLTIFFDecoder::Close() {
  if (m_tif) TIFFClose(m_tif);
  m_tif = nullptr;
  PLPicDecoder::Close();
}
