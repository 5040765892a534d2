// Writes small picture files of every format the decoders read into a
// folder, as the fuzz target's seed corpus: our own encoders' output and a
// few hand-made variants (run-length data, other header kinds).
#include <cstdio>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "fuzz/SeedFiles.h"
#include "imaging/PLAnyBmp.h"
#include "imaging/PLBmpEncoder.h"
#include "imaging/PLDataSink.h"
#include "imaging/PLJPEGEncoder.h"
#include "imaging/PLPNGEncoder.h"
#include "imaging/PLTIFFEncoder.h"

namespace {

using Bytes = std::vector<PLBYTE>;

PLAnyBmp Picture(const PLPixelFormat& pf, int width, int height) {
  PLAnyBmp rgb;
  rgb.Create(width, height, PLPixelFormat::A8R8G8B8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.GetLineArray32()[y][x] = PLPixel32(PLBYTE(x * 40), PLBYTE(y * 50), PLBYTE((x + y) * 20), PLBYTE(x * 30));
  PLAnyBmp out;
  out.CopyInFormat(rgb, pf);
  out.SetResolution(PLPoint{72, 96});
  return out;
}

Bytes Encode(PLPicEncoder& encoder, PLBmp& bmp) {
  Bytes buffer(1 << 16);
  PLDataSink sink;
  sink.Open("seed", buffer.data(), int(buffer.size()));
  encoder.EncodeToSink(&bmp, &sink);
  buffer.resize(std::size_t(sink.GetDataSize()));
  return buffer;
}

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A 6 x 4 screen with a 4 x 3 image at (1, 1), a transparent index and, when asked, interlaced.
Bytes Gif(bool interlace) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  if (!gif) return out;
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 6, 4, 2, 0, map);
  const GifByteType control[4] = {1, 0, 0, 2};
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  EGifPutImageDesc(gif, 1, 1, 4, 3, interlace, nullptr);
  GifPixelType line[4];
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) line[x] = GifPixelType((x + y) % 4);
    EGifPutLine(gif, line, 4);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = PLBYTE(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  SeedList seeds;
  const PLPixelFormat* formats[] = {&PLPixelFormat::L1, &PLPixelFormat::I8, &PLPixelFormat::B8G8R8,
                                    &PLPixelFormat::X8B8G8R8, &PLPixelFormat::A8R8G8B8};
  for (const PLPixelFormat* pf : formats) {
    PLAnyBmp bmp = Picture(*pf, 5, 3);
    PLBmpEncoder bmpEncoder;
    seeds.push_back({"bmp-" + pf->GetName(), Encode(bmpEncoder, bmp)});
    PLPNGEncoder pngEncoder;
    seeds.push_back({"png-" + pf->GetName(), Encode(pngEncoder, bmp)});
    PLTIFFEncoder tiffEncoder;
    seeds.push_back({"tiff-" + pf->GetName(), Encode(tiffEncoder, bmp)});
  }
  {
    PLAnyBmp bmp = Picture(PLPixelFormat::X8B8G8R8, 9, 9);
    PLJPEGEncoder jpegEncoder;
    seeds.push_back({"jpeg", Encode(jpegEncoder, bmp)});
    PLTIFFEncoder lzw;
    lzw.SetCompression(5);
    seeds.push_back({"tiff-lzw", Encode(lzw, bmp)});
    seeds.push_back({"gif", Gif(false)});
    seeds.push_back({"gif-interlaced", Gif(true)});
  }
  {
    // RLE8 and RLE4 of two lines each, and an OS/2 header.
    PLAnyBmp bmp = Picture(PLPixelFormat::I8, 4, 2);
    PLBmpEncoder bmpEncoder;
    Bytes rle = Encode(bmpEncoder, bmp);
    rle.resize(1078);
    Put32(rle, 30, 1);
    const Bytes runs = {3, 0x41, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1};
    rle.insert(rle.end(), runs.begin(), runs.end());
    seeds.push_back({"bmp-rle8", rle});
    Bytes rle4 = rle;
    rle4[28] = 4;
    Put32(rle4, 30, 2);
    Put32(rle4, 46, 16);
    seeds.push_back({"bmp-rle4", rle4});
    Bytes os2 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0,
                 0, 0, 0, 255, 255, 255, 0x80, 0, 0, 0, 0x40, 0, 0, 0};
    seeds.push_back({"bmp-os2", os2});
  }

  return WriteSeedFiles(argv[1], seeds);
}
