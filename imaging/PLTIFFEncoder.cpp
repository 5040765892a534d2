/*
 * Turns a bitmap into a TIFF by setting the tags first and then handing libtiff one row at a time.
 * EncodeFormat holds the handle for the whole run and closes it on success and on failure alike.
 * SetTags and WriteImage each work out the sample count from the bit depth and HasAlpha, so a
 * change to that rule has to be made in both, or the rows no longer match the tags.
 */
#include "imaging/PLTIFFEncoder.h"

#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLTIFFIO.h"

void PLTIFFEncoder::EncodeFormat(PLBmp* bmp, PLDataSink* sink) {
  // 16-bit bitmaps have no TIFF layout here: they go out as RGB.
  PLAnyBmp converted;
  const int bits = bmp->GetBitsPerPixel();
  // `bmp` is redirected to the local copy, which therefore has to live until the handle is closed.
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) {
    converted.CopyInFormat(*bmp, PLPixelFormat::X8B8G8R8);
    bmp = &converted;
  }
  PLTIFFClearLastError();
  // The stream keeps a pointer to this flag and may set it as late as TIFFClose, so it must
  // outlive the handle.
  bool writeFailed = false;
  TIFF* tif = PLTIFFOpenStream(nullptr, sink, &writeFailed);
  if (!tif) RaiseError(PL_ERR_CODEC, PLTIFFLastError());
  try {
    SetTags(bmp, tif);
    WriteImage(bmp, tif);
  } catch (...) {
    TIFFClose(tif);
    throw;
  }
  TIFFClose(tif);
  // Closing still writes buffered data and the directory, and TIFFClose returns nothing, so a
  // failed write at that stage shows only in the flag.
  if (writeFailed) RaiseError(PL_ERR_CODEC, "Error writing file");
}

void PLTIFFEncoder::SetTags(PLBmp* bmp, TIFF* tif) {
  const int bits = bmp->GetBitsPerPixel();
  const bool alpha = bits == 32 && bmp->HasAlpha();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(bmp->GetWidth()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(bmp->GetHeight()));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits < 8 ? bits : 8));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(bits <= 8 ? 1 : alpha ? 4 : 3));
  if (alpha) {
    const std::uint16_t kind = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
  }
  TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(m_Compression));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(bmp->GetResolution().x));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(bmp->GetResolution().y));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, std::uint16_t(RESUNIT_INCH));
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  // The bits are written unchanged, so the tag has to say which value is dark. Entries (0,0,0) and
  // (255,255,255) give MINISBLACK; unless entry 0 is darker in all three channels, the result is
  // MINISWHITE.
  if (bits == 1) {
    const PLPixel32* p = bmp->GetPalette();
    const bool blackFirst = p && p[0].r < p[1].r && p[0].g < p[1].g && p[0].b < p[1].b;
    photometric = blackFirst ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
  } else if (bits == 8) {
    photometric = PHOTOMETRIC_PALETTE;
  }
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
}

void PLTIFFEncoder::WriteImage(PLBmp* bmp, TIFF* tif) {
  const int bits = bmp->GetBitsPerPixel();
  const int width = bmp->GetWidth(), height = bmp->GetHeight();
  const bool alpha = bits == 32 && bmp->HasAlpha();
  if (bits == 8) {
    const int n = int(bmp->GetPixelFormat().GetNumColours());
    // libtiff reads 256 entries per channel for 8-bit samples, so the tables are full length and
    // colours beyond the bitmap's own stay black.
    std::vector<std::uint16_t> r(256, 0), g(256, 0), b(256, 0);
    const PLPixel32* p = bmp->GetPalette();
    for (int i = 0; i < n && i < 256 && p; ++i) {
      // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128
      // becomes 32896.
      r[std::size_t(i)] = std::uint16_t(p[i].r * 257);
      g[std::size_t(i)] = std::uint16_t(p[i].g * 257);
      b[std::size_t(i)] = std::uint16_t(p[i].b * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  // Zero means that rows go to libtiff straight from the bitmap, without the `row` buffer.
  const int samples = bits <= 8 ? 0 : alpha ? 4 : 3;
  std::vector<PLBYTE> row(samples ? std::size_t(width) * std::size_t(samples) : 0);
  PLBYTE** lines = bmp->GetLineArray();
  for (int y = 0; y < height; ++y) {
    PLBYTE* data = lines[y];
    if (samples) {
      // Pixels lie in memory as blue, green, red, but TIFF wants red first. In a 32-bit row, pixel
      // 2 starts at byte 8, so its red comes from byte 10.
      const int step = bits / 8;
      const PLBYTE* in = lines[y];
      for (int x = 0; x < width; ++x) {
        PLBYTE* out = row.data() + std::size_t(x) * std::size_t(samples);
        out[0] = in[step * x + 2];
        out[1] = in[step * x + 1];
        out[2] = in[step * x];
        if (alpha) out[3] = in[step * x + 3];
      }
      data = row.data();
    }
    if (TIFFWriteScanline(tif, data, uint32_t(y), 0) < 0) RaiseError(PL_ERR_CODEC, PLTIFFLastError());
    ReportProgress(double(y + 1) / height);
  }
}
