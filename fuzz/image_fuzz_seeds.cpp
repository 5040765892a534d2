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

// Draws a gradient in 32-bit colour and converts it to the format asked for, as input for the
// encoders. The main function passes such pictures through Encode, gets the other formats from
// builders that join literal bytes with Cat, and collects everything in one list that is written
// at the end. The run-length bitmaps are made by patching an encoded one.
PLAnyBmp Picture(const PLPixelFormat& pf, int width, int height) {
  PLAnyBmp rgb;
  rgb.Create(width, height, PLPixelFormat::A8R8G8B8);
  // The casts keep the low byte, so larger pictures wrap: x = 8 gives 320, stored as 64.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.GetLineArray32()[y][x] = PLPixel32(PLBYTE(x * 40), PLBYTE(y * 50), PLBYTE((x + y) * 20), PLBYTE(x * 30));
  PLAnyBmp out;
  out.CopyInFormat(rgb, pf);
  out.SetResolution(PLPoint{72, 96});
  return out;
}

// The sink writes straight into the 64 KiB buffer, which must not be resized until encoding ends;
// only then is it cut to the size the sink reports.
Bytes Encode(PLPicEncoder& encoder, PLBmp& bmp) {
  Bytes buffer(1 << 16);
  PLDataSink sink;
  sink.Open("seed", buffer.data(), int(buffer.size()));
  encoder.EncodeToSink(&bmp, &sink);
  buffer.resize(std::size_t(sink.GetDataSize()));
  return buffer;
}

// Output callback for giflib, which passes back the pointer given to EGifOpen as UserData. Any
// result other than n counts as a failed write.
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
  // The version must be set before the screen descriptor, since that call writes the file
  // signature.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 6, 4, 2, 0, map);
  // Transparency flag, two bytes of delay, then the transparent index 2. The extension applies to
  // the image that follows it, so it has to be written first.
  const GifByteType control[4] = {1, 0, 0, 2};
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  EGifPutImageDesc(gif, 1, 1, 4, 3, interlace, nullptr);
  GifPixelType line[4];
  // Lines are stored in the order given. With interlacing, a decoder puts these three in rows 0, 2
  // and 1.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) line[x] = GifPixelType((x + y) % 4);
    EGifPutLine(gif, line, 4);
  }
  EGifCloseFile(gif, &error);
  // giflib keeps its own copy of the map, so this one is still ours to free.
  GifFreeMapObject(map);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Be16(unsigned v) { return {PLBYTE(v >> 8), PLBYTE(v)}; }
Bytes Be32(std::uint32_t v) { return Cat({Be16(v >> 16), Be16(v & 0xFFFF)}); }

// Version 2 pictures of 4 x 2: an 8-bit packed pixmap with a colour table, and 16- and 32-bit direct bits.
Bytes Pict(int pixelSize) {
  // QuickDraw rectangles run top, left, bottom, right: 2 rows of 4 columns. Below, 72u << 16 is 72
  // dpi in 16.16 fixed point.
  const Bytes rect = Cat({Be16(0), Be16(0), Be16(2), Be16(4)});
  const Bytes pixmap = Cat({rect, Be16(0), Be16(pixelSize == 8 ? 0 : 4), Be32(0), Be32(72u << 16), Be32(72u << 16),
                            Be16(pixelSize > 8 ? 16 : 0), Be16(unsigned(pixelSize)), Be16(pixelSize == 32 ? 3 : 1),
                            Be16(8), Be32(0), Be32(0), Be32(0)});
  // At 32 bits a row is three components of 4 bytes each, 12 in all. Rows shorter than 8 bytes
  // would be stored unpacked, so the 8-bit picture uses 8 although it is 4 pixels wide.
  const int rowBytes = pixelSize == 8 ? 8 : pixelSize == 16 ? 8 : 12;
  Bytes lines;
  // The second byte is a PackBits run header: for 8 row bytes it is 249, or -7, which means 8
  // copies of 0x5A.
  for (int y = 0; y < 2; ++y) lines = Cat({lines, {PLBYTE(3), PLBYTE(256 - rowBytes + 1), 0x5A, 0, 0x11}});
  Bytes body;
  if (pixelSize == 8) {
    // The size field holds the number of entries less one: 1 here, for a red and a blue entry.
    const Bytes table = Cat({Be32(0), Be16(0x8000), Be16(1), Be16(0), Be16(0xFFFF), Be16(0), Be16(0), Be16(1),
                             Be16(0), Be16(0), Be16(0xFFFF)});
    // The top bit of the row bytes marks a pixmap rather than a 1-bit bitmap. Direct pixels, in
    // the other branch, have a base address field in front and no colour table.
    body = Cat({Be16(0x0098), Be16(0x8000 | unsigned(rowBytes)), pixmap, table, rect, rect, Be16(0), lines});
  } else {
    body = Cat({Be16(0x009A), Be32(0xFF), Be16(0x8000 | unsigned(rowBytes)), pixmap, rect, rect, Be16(0), lines});
  }
  const Bytes header = Cat({Be16(0x0C00), Be16(0xFFFE), Be16(0), Be32(72u << 16), Be32(72u << 16), rect, Be32(0)});
  // A picture file starts with 512 bytes that are not part of the picture. Opcodes in version 2
  // are word-aligned, so variable data before an opcode must have an even length.
  return Cat({Bytes(512, 0), Be16(0), rect, {0x00, 0x11, 0x02, 0xFF}, header, Be16(0x0001), Be16(10), rect,
              Be16(0x00A1), Be16(1), Be16(2), {0, 0}, body, Be16(0x00FF)});
}

// A version 2 picture of 16 x 2 that writes a caption and frames a region
// before its 1-bit image (packed, with a mask region).
Bytes PictBitmap() {
  const Bytes rect = Cat({Be16(0), Be16(0), Be16(2), Be16(16)});
  const Bytes header = Cat({Be16(0x0C00), Be16(0xFFFE), Be16(0), Be32(72u << 16), Be32(72u << 16), rect, Be32(0)});
  // The two text opcodes take 10 and 6 bytes, both even, so neither needs a pad byte.
  const Bytes text = Cat({Be16(0x0028), Be16(1), Be16(1), {3, 'a', 'b', 'c'}, Be16(0x002B), {2, 2, 1, 'd'}});
  // A region's length counts itself: 2 bytes plus the 8-byte rectangle make 10.
  const Bytes region = Cat({Be16(0x0080), Be16(10), rect});
  // Sixteen 1-bit pixels need 2 bytes a row, under the 8 at which packing starts, so the four
  // image bytes are raw.
  const Bytes image = Cat({Be16(0x0099), Be16(2), rect, rect, rect, Be16(0), Be16(10), rect, {0xF0, 0x0F, 0xAA, 0x55}});
  return Cat({Bytes(512, 0), Be16(0), rect, {0x00, 0x11, 0x02, 0xFF}, header, text, region, image, Be16(0x00FF)});
}

Bytes Pcx(int bits, int planes, int bytesPerLine) {
  Bytes h(128, 0);
  // The header stores the last column and row, not the size: 3 and 1 mean 4 x 2.
  h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = PLBYTE(bits), h[8] = 3, h[10] = 1, h[65] = PLBYTE(planes), h[66] = PLBYTE(bytesPerLine);
  Bytes data;
  // Bytes from 0xC0 up are run headers. Each third byte is 0xC1, a run of one whose value is the
  // next byte; the mask keeps the others below 0xC0, as literals.
  for (int i = 0; i < 2 * planes * bytesPerLine; ++i) data.push_back(i % 3 ? PLBYTE(i * 37 & 0x3F) : 0xC1);
  Bytes out = Cat({h, data, {0xC2, 0x12}});
  // A 256-colour file ends with the marker 12 and a palette of 256 x 3 bytes, which readers find
  // by counting back from the end.
  if (bits == 8 && planes == 1) out = Cat({out, {12}, Bytes(768, 0x40)});
  return out;
}

Bytes Tga(int type, int depth, bool map) {
  Bytes h(18, 0);
  h[1] = map ? 1 : 0, h[2] = PLBYTE(type), h[5] = map ? 4 : 0, h[7] = map ? 24 : 0, h[12] = 3, h[14] = 2;
  h[16] = PLBYTE(depth), h[17] = 0x20;
  const int bytes = (depth + 7) / 8;
  // The colour map has 4 entries of 3 bytes, matching the length and the 24 bits set in the
  // header.
  Bytes data = map ? Bytes(12, 0x80) : Bytes();
  for (int y = 0; y < 2; ++y) {
    // Types from 9 up are run-length coded: 0x81 repeats one pixel twice and 0x00 introduces one
    // literal pixel, which makes the 3 pixels of a row.
    if (type >= 9) data = Cat({data, {0x81}, Bytes(std::size_t(bytes), 0x33), {0x00}, Bytes(std::size_t(bytes), 0x44)});
    else data = Cat({data, Bytes(std::size_t(3 * bytes), PLBYTE(0x10 * (y + 1)))});
  }
  return Cat({h, data});
}

Bytes Psd(int channels, int mode, int compression) {
  // The resource length of 16 covers only what follows it: two resolutions of 4 bytes, each with
  // two 2-byte unit fields.
  const Bytes resolution = Cat({{'8', 'B', 'I', 'M'}, Be16(1005), {0, 0}, Be32(16), Be32(72u << 16), Be16(1), Be16(1),
                                Be32(72u << 16), Be16(1), Be16(1)});
  const Bytes layer = Cat({Be32(0), Be32(0), Be32(2), Be32(3), Be16(1), Be16(0), Be32(2), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'},
                           {255, 0, 0, 0}, Be32(0)});
  const Bytes layers = Cat({Be32(unsigned(layer.size()) + 2), Be16(1), layer});
  Bytes image = Be16(unsigned(compression));
  if (compression == 0) {
    image = Cat({image, Bytes(std::size_t(channels * 6), 0x42)});
  } else {
    // All the row lengths come first, one per row and channel, then the rows. 0xFE is -2, so each
    // 2-byte row expands to 3 equal pixels, the picture's width.
    for (int i = 0; i < channels * 2; ++i) image = Cat({image, Be16(2)});
    for (int i = 0; i < channels * 2; ++i) image = Cat({image, {0xFE, PLBYTE(0x20 * i)}});
  }
  return Cat({{'8', 'B', 'P', 'S'}, Be16(1), Bytes(6, 0), Be16(unsigned(channels)), Be32(2), Be32(3), Be16(8),
              Be16(unsigned(mode)), mode == 2 ? Cat({Be32(768), Bytes(768, 0x21)}) : Be32(0), Be32(unsigned(resolution.size())),
              resolution, Be32(unsigned(layers.size())), layers, image});
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Overwrites four bytes in little-endian order; the buffer must already reach at + 4.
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
  for (int size : {8, 16, 32}) seeds.push_back({"pict-" + std::to_string(size), Pict(size)});
  seeds.push_back({"pict-1", PictBitmap()});
  seeds.push_back({"pcx-rgb", Pcx(8, 3, 4)});
  seeds.push_back({"pcx-palette", Pcx(8, 1, 4)});
  seeds.push_back({"pcx-planes", Pcx(1, 4, 2)});
  seeds.push_back({"pcx-packed", Pcx(4, 1, 2)});
  seeds.push_back({"pgm-text", Text("P2\n# comment\n3 2\n15\n1 2 3 4 5 15\n")});
  seeds.push_back({"pgm-binary", Cat({Text("P5 3 2 255\n"), {1, 2, 3, 4, 5, 6}})});
  seeds.push_back({"ppm-text", Text("P3 2 1 255 1 2 3 4 5 6\n")});
  seeds.push_back({"ppm-binary", Cat({Text("P6 2 1 100\n"), {1, 2, 3, 4, 5, 6}})});
  seeds.push_back({"tga-rgb", Tga(2, 24, false)});
  seeds.push_back({"tga-rle32", Tga(10, 32, false)});
  seeds.push_back({"tga-cmap-rle", Tga(9, 8, true)});
  seeds.push_back({"tga-grey16", Tga(3, 16, false)});
  seeds.push_back({"psd-rgb-raw", Psd(3, 3, 0)});
  seeds.push_back({"psd-rgba-rle", Psd(4, 3, 1)});
  seeds.push_back({"psd-grey-rle", Psd(1, 1, 1)});
  seeds.push_back({"psd-indexed", Psd(1, 2, 0)});
  {
    // RLE8 and RLE4 of two lines each, and an OS/2 header.
    PLAnyBmp bmp = Picture(PLPixelFormat::I8, 4, 2);
    PLBmpEncoder bmpEncoder;
    Bytes rle = Encode(bmpEncoder, bmp);
    // 14 + 40 + 256 * 4 = 1078: this keeps the two headers and the palette and drops the encoder's
    // pixels.
    rle.resize(1078);
    // Offset 30 is the compression field, where 1 means RLE8.
    Put32(rle, 30, 1);
    // A run of three 0x41, end of line, three literal pixels with a pad byte, end of bitmap.
    const Bytes runs = {3, 0x41, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1};
    rle.insert(rle.end(), runs.begin(), runs.end());
    seeds.push_back({"bmp-rle8", rle});
    // The same bytes mean something else at 4 bits: three literal pixels need only the bytes 1 and
    // 2, so the following 3, 0 becomes a run. The palette keeps its full size in the file, so the
    // pixel offset still holds.
    Bytes rle4 = rle;
    rle4[28] = 4;
    Put32(rle4, 30, 2);
    Put32(rle4, 46, 16);
    seeds.push_back({"bmp-rle4", rle4});
    // Pixels start at 32: 14 bytes of file header, 12 of OS/2 header and two 3-byte colours. Each
    // row is padded to 4 bytes.
    Bytes os2 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0,
                 0, 0, 0, 255, 255, 255, 0x80, 0, 0, 0, 0x40, 0, 0, 0};
    seeds.push_back({"bmp-os2", os2});
  }

  return WriteSeedFiles(argv[1], seeds);
}
