/*
 * Tests the PICT, PCX, TGA, PNM and PSD decoders in two ways. Files written by netpbm, ImageMagick
 * or Pillow are decoded and compared with reference pixels from tools. Small files are also put
 * together from byte vectors, by helpers that nest through Concat from a big-endian number up to a
 * whole picture. Those pin opcodes, runs, padding and line order to exact pixels, and broken ones
 * go to CheckRefusals with the expected error code. Decoding starts at PLAnyPicDecoder, and so
 * tests format detection too, except for two groups of refusals that name the PCX or TGA decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLPCXDecoder.h"
#include "imaging/PLTGADecoder.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/platform/TempFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(PictDecoder, FilesOfNetpbmAndImageMagickDecodeToTheirPixels) {
  const std::string im = C("$F ppm:-");
  // The last two numbers of a case are the tolerance, 0 for exact colours, and the value
  // GetFileFormat has to answer, 2 for PICT. Pictures with a palette must stay I8, direct colour
  // becomes 32 bits.
  CheckToolCases({
      {"palette.pict", "ppmtopict q200.ppm", im, PLPixelFormat::I8, 0, 2},
      {"sixteen.pict", "ppmtopict q16.ppm", im, PLPixelFormat::I8, 0, 2},
      {"direct.pict", C("in.ppm pict:-"), im, PLPixelFormat::X8R8G8B8, 0, 2},
  });
}

TEST(PcxDecoder, FilesOfNetpbmDecodeToTheirPixels) {
  const std::string reader = "pcxtoppm $F";
  // Every PCX variant here is expected as X8R8G8B8, so the decoder has to resolve palettes, bit
  // planes and 1-bit pixels into colours itself.
  CheckToolCases({
      {"rgb.pcx", "ppmtopcx -24bit in.ppm", reader, PLPixelFormat::X8R8G8B8, 0, 10},
      {"palette.pcx", "ppmtopcx -8bit q200.ppm", reader, PLPixelFormat::X8R8G8B8, 0, 10},
      {"planes.pcx", "ppmtopcx q16.ppm", reader, PLPixelFormat::X8R8G8B8, 0, 10},
      {"packed.pcx", "ppmtopcx -packed q16.ppm", reader, PLPixelFormat::X8R8G8B8, 0, 10},
      {"bw.pcx", "ppmtopcx bw.pbm", reader, PLPixelFormat::X8R8G8B8, 0, 10},
  });
}

TEST(TgaDecoder, FilesOfNetpbmAndImageMagickDecodeToTheirPixels) {
  const std::string reader = "tgatoppm $F";
  // Each run-length file has a plain twin that must give the same pixels. Colour-mapped files keep
  // their indices as I8 and grey ones come out as L8.
  CheckToolCases({
      {"rgb-rle.tga", "ppmtotga -rgb in.ppm", reader, PLPixelFormat::X8R8G8B8, 0, 3},
      {"rgb.tga", "ppmtotga -rgb -norle in.ppm", reader, PLPixelFormat::X8R8G8B8, 0, 3},
      {"cmap-rle.tga", "ppmtotga -cmap q200.ppm", reader, PLPixelFormat::I8, 0, 3},
      {"cmap.tga", "ppmtotga -cmap -norle q200.ppm", reader, PLPixelFormat::I8, 0, 3},
      {"grey-rle.tga", "ppmtotga -mono grey.pgm", reader, PLPixelFormat::L8, 0, 3},
      {"grey.tga", "ppmtotga -mono -norle grey.pgm", reader, PLPixelFormat::L8, 0, 3},
      // ImageMagick reads its own bottom-up file top-down; tgatoppm follows the descriptor.
      {"alpha.tga", C("in.ppm -alpha set -channel A -fx 'i/w' +channel tga:-"), reader,
       PLPixelFormat::A8R8G8B8, 0, 3},
  });
}

// Pillow writes grey with alpha as image types 3 and 11 of 16 bits (grey byte,
// alpha byte) and reads them back; netpbm and ImageMagick take them for colour.
TEST(TgaDecoder, GreyWithAlphaOfPillowDecodesToPillowsGreyAndAlpha) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 37, 23);
  // Opens a double quote that each command built from it has to close. The Python code inside
  // therefore uses single quotes only.
  const std::string python = "/usr/bin/python3 -c \"import sys; from PIL import Image; ";
  ASSERT_EQ(RunTool(python + "g = Image.open(sys.argv[1]).convert('L'); a = Image.linear_gradient('L').resize(g.size); "
                    "la = Image.merge('LA', (g, a)); la.save(sys.argv[2]); la.save(sys.argv[3], compression='tga_rle')\" " +
                    Quote(dir / "in.ppm") + " " + Quote(dir / "la.tga") + " " + Quote(dir / "la-rle.tga")),
            0);
  for (const char* name : {"la.tga", "la-rle.tga"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> file = ReadFileBytes(dir / name);
    // The header of a TGA file is 18 bytes. Its length is checked first because bytes 2 and 16 are
    // read next, to make sure that Pillow wrote the layout this test is about: type 3 plain or 11
    // run-length, 16 bits a pixel.
    ASSERT_GT(file.size(), 18u);
    EXPECT_EQ(file[2], std::string(name) == "la.tga" ? 3 : 11);
    EXPECT_EQ(file[16], 16);
    PnmImage grey, alpha;
    // Pulls one band out of the file as a grey PNM. The band's letter is appended by the two calls
    // below and arrives as sys.argv[2].
    const std::string band = python + "im = Image.open(sys.argv[1]); im.getchannel(sys.argv[2]).save(sys.stdout.buffer, 'PPM')\" " +
                             Quote(dir / name);
    ASSERT_TRUE(ToolPnm(band + " L", &grey));
    ASSERT_TRUE(ToolPnm(band + " A", &alpha));
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeFile(dir / name, &bmp);
    ASSERT_EQ(bmp.GetPixelFormat(), PLPixelFormat::A8R8G8B8);
    EXPECT_TRUE(SamePixels(bmp, grey));
    // SamePixels does not compare alpha, so the alpha values are copied into a second bitmap as
    // grey and compared as colours.
    PLAnyBmp alphaOnly;
    alphaOnly.Create(bmp.GetWidth(), bmp.GetHeight(), PLPixelFormat::X8R8G8B8);
    for (int y = 0; y < bmp.GetHeight(); ++y)
      for (int x = 0; x < bmp.GetWidth(); ++x) {
        const PLBYTE a = bmp.GetLineArray32()[y][x].a;
        alphaOnly.GetLineArray32()[y][x] = PLPixel32(a, a, a);
      }
    EXPECT_TRUE(SamePixels(alphaOnly, alpha));
  }
}

TEST(PnmDecoders, FilesOfNetpbmDecodeToTheirPixels) {
  // The file is PNM already, so ParsePnm reads it directly as the reference. The decoder then has
  // to round down as v * 255 / maxval does: 7 of 100 gives 17, not 18.
  const std::string self = "cat $F";
  CheckToolCases({
      {"binary.pgm", "cat grey.pgm", self, PLPixelFormat::L8, 0, 11},
      {"plain.pgm", "pnmtoplainpnm grey.pgm", self, PLPixelFormat::L8, 0, 11},
      {"binary.ppm", "cat in.ppm", self, PLPixelFormat::X8R8G8B8, 0, 13},
      {"plain.ppm", "pnmtoplainpnm in.ppm", self, PLPixelFormat::X8R8G8B8, 0, 13},
      {"max15.pgm", "pamdepth 15 grey.pgm", self, PLPixelFormat::L8, 0, 11},
      {"max100.ppm", "pamdepth 100 in.ppm", self, PLPixelFormat::X8R8G8B8, 0, 13},
      // Two-byte samples, rounded to 8 bits as netpbm rounds them.
      {"max65535.pgm", "cat grey16.pgm", "pamdepth 255 $F", PLPixelFormat::L8, 0, 11},
      {"max1023.pgm", "pamdepth 1023 grey.pgm", "pamdepth 255 $F", PLPixelFormat::L8, 0, 11},
      {"plain-max1023.pgm", "pamdepth 1023 grey.pgm | pnmtoplainpnm", "pamdepth 255 $F", PLPixelFormat::L8, 0, 11},
      {"max300.ppm", "pamdepth 300 in.ppm", "pamdepth 255 $F", PLPixelFormat::X8R8G8B8, 0, 13},
      {"plain-max4095.ppm", "pamdepth 4095 in.ppm | pnmtoplainpnm", "pamdepth 255 $F", PLPixelFormat::X8R8G8B8, 0, 13},
  });
}

TEST(PsdDecoder, FilesOfImageMagickDecodeToTheirMergedPixels) {
  // The [0] selects the first image ImageMagick finds in a PSD file, the merged one; for
  // layers.psd the decoder must give that picture and not one of the layers.
  const std::string merged = C("$F[0] -alpha off ppm:-");
  // The path of the made file replaces $F, and dirname leads back to the folder, so the picture
  // the file was made from becomes the reference.
  const std::string source = "cat \"$(dirname $F)/in.ppm\"";
  CheckToolCases({
      {"rle.psd", C("in.ppm psd:-"), merged, PLPixelFormat::X8R8G8B8, 0, 14},
      {"raw.psd", C("in.ppm -compress None psd:-"), merged, PLPixelFormat::X8R8G8B8, 0, 14},
      {"grey.psd", C("grey.pgm psd:-"), merged, PLPixelFormat::L8, 0, 14},
      // ImageMagick cannot read its own indexed files back: the picture it was made from serves.
      {"indexed.psd", C("q200.ppm -type palette psd:-"), "cat \"$(dirname $F)/q200.ppm\"", PLPixelFormat::I8, 0, 14},
      // ImageMagick blends a merged image with alpha into white when it reads one; the stored colours are the picture's.
      {"alpha.psd", C("in.ppm -alpha set -channel A -fx 'i/w' +channel psd:-"), source, PLPixelFormat::A8R8G8B8, 0, 14},
      {"alpha-raw.psd", C("in.ppm -alpha set -channel A -fx 'i/w' +channel -compress None psd:-"), source,
       PLPixelFormat::A8R8G8B8, 0, 14},
      {"layers.psd", C("in.ppm \\( in.ppm -flop \\) \\( q16.ppm -resize 50% \\) psd:-"), merged,
       PLPixelFormat::X8R8G8B8, 0, 14},
  });
}

// Copies the parts in order. An empty part adds nothing, which is how BitMapHeader leaves out its
// region.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// High byte first, and only the low 16 bits of v count: 300 gives 01 2C.
Bytes Be16(unsigned v) { return {(unsigned char)(v >> 8), (unsigned char)v}; }
Bytes Be32(std::uint32_t v) { return Concat({Be16(v >> 16), Be16(v & 0xFFFF)}); }

// A version 2 picture: the 512-byte header, size, frame, version, header opcode, then `ops`.
Bytes Pict(const Bytes& ops, int width, int height) {
  // Rectangles in a PICT file are stored as top, left, bottom, right, so the height comes before
  // the width. The same order holds in the other PICT helpers.
  const Bytes frame = Concat({Be16(0), Be16(0), Be16(unsigned(height)), Be16(unsigned(width))});
  // 0x00480000 is 72 in 16.16 fixed point. PixMap carries the same value, so the header and the
  // image agree on the 72 x 72 resolution that the test expects.
  const Bytes headerOp = Concat({Be16(0x0C00), Be16(0xFFFE), Be16(0), Be32(0x00480000), Be32(0x00480000), frame, Be32(0)});
  return Concat({Bytes(512, 0), Be16(0), frame, {0x00, 0x11, 0x02, 0xFF}, headerOp, ops});
}

// The pixmap record after the row bytes: bounds and fields with one pixel size and component count.
Bytes PixMap(int width, int height, int pixelSize, int components) {
  // Adds up to 44 bytes. Pixel sizes above 8 are marked as direct colour by pixel type 16, smaller
  // ones as indexed by 0. The component size stays 8 whatever the arguments are.
  return Concat({Be16(0), Be16(0), Be16(unsigned(height)), Be16(unsigned(width)), Be16(0), Be16(4), Be32(0),
                 Be32(0x00480000), Be32(0x00480000), Be16(pixelSize > 8 ? 16 : 0), Be16(unsigned(pixelSize)),
                 Be16(unsigned(components)), Be16(8), Be32(0), Be32(0), Be32(0)});
}

Bytes Rects(int width, int height) {
  // Source and destination are the same rectangle, so nothing is scaled, and the mode 0 after them
  // is a plain copy.
  const Bytes r = Concat({Be16(0), Be16(0), Be16(unsigned(height)), Be16(unsigned(width))});
  return Concat({r, r, Be16(0)});
}

// A colour table of two entries: 0 black, 1 red.
const Bytes kTwoColours = Concat({Be32(0), Be16(0x8000), Be16(1), Be16(0), Be16(0), Be16(0), Be16(0), Be16(1),
                                  Be16(0xFFFF), Be16(0), Be16(0)});
// A packed 8-bit line of 10 pixels (row bytes 10): FE 0A gives three pixels of 10, then seven literals.
const Bytes kPackedLine = {11, 0xFE, 10, 6, 1, 2, 3, 4, 5, 6, 7};
// What kPackedLine unpacks to. A signed byte n below zero repeats the next byte 1 - n times: 0xFE
// is -2 and gives three. A byte n from 0 up copies the next n + 1 bytes: 6 gives seven.
const std::vector<int> kPackedLinePixels = {10, 10, 10, 1, 2, 3, 4, 5, 6, 7};

// The 10 x 1 packed pixmap image of that line, and the end of the picture.
Bytes PackedPixmapImage() {
  // The top bit of the row bytes 0x800A marks a pixmap with a colour table, and the rest says 10
  // bytes a line. Opcode 0x00FF at the end closes the picture, so this has to be the last part of
  // the opcodes given to Pict.
  return Concat({Be16(0x0098), Be16(0x800A), PixMap(10, 1, 8, 1), kTwoColours, Rects(10, 1), kPackedLine, Be16(0x00FF)});
}

// A version 1 picture: one-byte opcodes after the version, the first a clip rectangle.
Bytes Pict1(const Bytes& ops, int width, int height) {
  // The region size 10 counts its own two bytes as well as the eight of the rectangle. In version
  // 1 the opcodes in ops follow without alignment.
  const Bytes frame = Concat({Be16(0), Be16(0), Be16(unsigned(height)), Be16(unsigned(width))});
  return Concat({Bytes(512, 0), Be16(0), frame, {0x11, 0x01, 0x01}, Be16(10), frame, ops});
}

// A 1-bit image record after its opcode: row bytes, bounds, source and destination, mode, a region when asked.
Bytes BitMapHeader(int rowBytes, int width, int height, bool region) {
  // Row bytes are passed without the top bit, which makes this a bitmap: no pixmap record and no
  // colour table follow. The region, when asked for, comes after the mode and is a bare rectangle
  // of 10 bytes, its size field included.
  const Bytes bounds = Concat({Be16(0), Be16(0), Be16(unsigned(height)), Be16(unsigned(width))});
  return Concat({Be16(unsigned(rowBytes)), bounds, Rects(width, height),
                 region ? Concat({Be16(10), bounds}) : Bytes()});
}

TEST(PictDecoder, OpcodesPackedLinesAndPixelLayouts) {
  // Direct bits, 16 bits, 2 x 1, row bytes 4 (stored unpacked): 7FFF and 001F.
  const Bytes direct16 = Pict(Concat({Be16(0x0100), {0, 0}, Be16(0x0200), {1, 2, 3, 4}, Be16(0x009A), Be32(0xFF),
                                      Be16(0x8004), PixMap(2, 1, 16, 3), Rects(2, 1), {0x7F, 0xFF, 0x00, 0x1F},
                                      Be16(0x00FF)}),
                              2, 1);
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  // Opcode 0x0100 with two data bytes and 0x0200 with four stand before the image. It is found
  // only if both are skipped with the right length.
  d.DecodeMemory(direct16.data(), int(direct16.size()), &bmp);
  EXPECT_EQ(d.GetFileFormat(), 2);
  // A 16-bit pixel has five bits a channel, moved up by three: 0x7FFF has 31 in each, and 31 * 8 =
  // 248. 0x001F has only the blue bits set.
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(248, 248, 248));
  EXPECT_EQ(ColourAt(bmp, 1, 0), PLPixel32(0, 0, 248));
  EXPECT_EQ(bmp.GetResolution(), (PLPoint{72, 72}));

  const Bytes packed = Pict(PackedPixmapImage(), 10, 1);
  // Decoder and bitmap are used again, so a second decode has to replace the size, format and
  // palette left by the first.
  d.DecodeMemory(packed.data(), int(packed.size()), &bmp);
  ASSERT_EQ(bmp.GetPixelFormat(), PLPixelFormat::I8);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(bmp.GetLineArray()[0][x], kPackedLinePixels[std::size_t(x)]) << x;
  EXPECT_EQ(bmp.GetPalette()[1], PLPixel32(255, 0, 0));

  // Code 11 is expected where the data ends before what the headers promise, as with two lines
  // announced and one present, or an opcode with length 0x7FFFFFF0. In the colour table case the
  // count field 0, entries less one, means a single entry, yet that entry claims index 5.
  CheckRefusals({
      {"only vector data", Pict(Concat({Be16(0x0030), Bytes(8, 0), Be16(0x00FF)}), 4, 4), 6,
       "Decoder error: PICT contained only vector data!\n\n"},
      {"no version", Concat({Bytes(512, 0), Be16(0), Bytes(8, 0), {0x00, 0x12, 0x01}, Bytes(40, 0)}), 8, nullptr},
      {"pixel size 3", Pict(Concat({Be16(0x009A), Be32(0xFF), Be16(0x8004), PixMap(2, 1, 3, 1), Rects(2, 1), {0, 0, 0, 0}}), 2, 1),
       2, "Decoder error: Illegal bpp value in unpackbits: 3\n\n"},
      {"huge image, few bytes", Pict(Concat({Be16(0x009A), Be32(0xFF), Be16(0x8100), PixMap(30000, 30000, 32, 3), Rects(30000, 30000), {1}}), 30000, 30000),
       11, nullptr},
      {"cut in the lines", Pict(Concat({Be16(0x0098), Be16(0x800A), PixMap(10, 2, 8, 1), kTwoColours, Rects(10, 2), kPackedLine}), 10, 2),
       11, nullptr},
      {"colour index past the table", Pict(Concat({Be16(0x0098), Be16(0x800A), PixMap(10, 1, 8, 1),
                                                   Concat({Be32(0), Be16(0), Be16(0), Be16(5), Be16(0), Be16(0), Be16(0)}),
                                                   Rects(10, 1), kPackedLine}),
                                           10, 1),
       2, "Decoder error: pixel value greater than colour table size.\n"},
      {"long opcode past the end", Pict(Concat({Be16(0x00D0), Be32(0x7FFFFFF0)}), 4, 4), 11, nullptr},
  });
}

// Text and region opcodes carry data: a picture that writes a caption or
// frames a region before its image is read past them to the image.
TEST(PictDecoder, TextAndRegionOpcodesAreSkippedWithTheirData) {
  struct Case {
    const char* what;
    Bytes ops;
  };
  const Bytes text = {'H', 'e', 'l', 'l', 'o'};
  // A wrong skip length would make the decoder take data bytes for opcodes and miss the image. A
  // text count covers the characters only. A region size includes its own two bytes: 18 is 2 for
  // the size, 8 for the rectangle and 8 more of data.
  const std::vector<Case> cases = {
      {"LongText", Concat({Be16(0x0028), {0x7F, 0x10, 0x7F, 0x20}, {5}, text})},
      // Opcodes of version 2 start at even offsets: odd data is followed by a pad byte.
      {"DHText", Concat({Be16(0x0029), {0x7F, 3}, {'a', 'b', 'c'}, {0}})},
      {"DVText", Concat({Be16(0x002A), {0x44, 4}, {'T', 'e', 's', 't'}})},
      {"DHDVText", Concat({Be16(0x002B), {0x7F, 0x7F, 2}, {'H', 'i'}, {0}})},
      {"empty LongText", Concat({Be16(0x0028), {0x7F, 0x7F, 0x7F, 0x7F, 0}, {0}})},
      {"FrameRgn", Concat({Be16(0x0080), Be16(18), Be16(0x7F00), Be16(0x7F00), Be16(0x7F10), Be16(0x7F10), Bytes(8, 0x7F)})},
      {"PaintRgn", Concat({Be16(0x0081), Be16(14), Be16(0x4000), Be16(0x4000), Be16(0x4010), Be16(0x4010), Be16(0x4020),
                           Be16(0x7FFF)})},
      {"FillRgn", Concat({Be16(0x0084), Be16(14), Bytes(12, 0xD0)})},
      {"reserved region opcode", Concat({Be16(0x0087), Be16(12), Bytes(10, 0x7F)})},
      {"text then region", Concat({Be16(0x0028), {0x7F, 1, 0, 1, 1, 'x'}, Be16(0x0083), Be16(10), Bytes(8, 0x90)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The opcodes under test go in front of a known image, so the ten pixels checked below prove
    // that the decoder came out at the right offset.
    const Bytes file = Pict(Concat({c.ops, PackedPixmapImage()}), 10, 1);
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    try {
      d.DecodeMemory(file.data(), int(file.size()), &bmp);
    } catch (const PLTextException& e) {
      // Turns the exception into a failure that carries the case's name, and lets the remaining
      // cases run.
      ADD_FAILURE() << e.GetText();
      continue;
    }
    ASSERT_EQ(bmp.GetWidth(), 10);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(bmp.GetLineArray()[0][x], kPackedLinePixels[std::size_t(x)]) << x;
  }
  // Text whose count runs past the end of the file.
  CheckRefusals({{"text past the end", Pict(Concat({Be16(0x0028), {0, 0, 0, 0, 200}, text}), 4, 4), 11, nullptr}});
}

// QuickDraw draws a set bit of a bitmap in the foreground colour: black on white.
TEST(PictDecoder, SetBitsOfOneBitImagesAreBlack) {
  // Two lines of 16 pixels stored as they are (row bytes below 8): F0 0F, then AA 55.
  const Bytes rawLines = {0xF0, 0x0F, 0xAA, 0x55};
  // Two lines of 64 pixels, packed: eight bytes FF, then 00 00 00 00 F0 0F 01 80.
  const Bytes packedLines = {2, 0xF9, 0xFF, 9, 7, 0, 0, 0, 0, 0xF0, 0x0F, 0x01, 0x80};
  // Reads one bit of the expected lines, the highest bit of a byte being the leftmost pixel. For
  // rawLines at x = 10, y = 1 with 2 row bytes that is byte 3, 0x55, shifted right by 5, which
  // gives 0: white.
  const auto bit = [](const Bytes& rows, int rowBytes, int x, int y) {
    return (rows[std::size_t(y * rowBytes + x / 8)] >> (7 - x % 8)) & 1;
  };
  // What packedLines holds once unpacked. Each packed line starts with its length in bytes, 2 and
  // 9. 0xF9 is -7 and repeats FF eight times; 7 copies the eight bytes after it.
  const Bytes packedRows = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xF0, 0x0F, 0x01, 0x80};
  struct Case {
    const char* what;
    Bytes file;
    int width, rowBytes;
    const Bytes* rows;
  };
  // The 60-pixel case still has 8 bytes a line, so the last four bits of each line are padding and
  // must not become pixels. In the version 1 case opcode 0x90 follows the text directly, since
  // one-byte opcodes need no even offset.
  const std::vector<Case> cases = {
      {"BitsRect", Pict(Concat({Be16(0x0090), BitMapHeader(2, 16, 2, false), rawLines, Be16(0x00FF)}), 16, 2), 16, 2, &rawLines},
      {"BitsRgn", Pict(Concat({Be16(0x0091), BitMapHeader(2, 16, 2, true), rawLines, Be16(0x00FF)}), 16, 2), 16, 2, &rawLines},
      {"PackBitsRect", Pict(Concat({Be16(0x0098), BitMapHeader(8, 64, 2, false), packedLines, Be16(0x00FF)}), 64, 2), 64, 8,
       &packedRows},
      {"PackBitsRgn", Pict(Concat({Be16(0x0099), BitMapHeader(8, 60, 2, true), packedLines, Be16(0x00FF)}), 60, 2), 60, 8,
       &packedRows},
      {"version 1 BitsRect after a LongText", Pict1(Concat({{0x28, 0, 5, 0, 5, 2, 'o', 'k', 0x90}, BitMapHeader(2, 16, 2, false),
                                                            rawLines, {0xFF}}),
                                                    16, 2),
       16, 2, &rawLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    try {
      d.DecodeMemory(c.file.data(), int(c.file.size()), &bmp);
    } catch (const PLTextException& e) {
      ADD_FAILURE() << e.GetText();
      continue;
    }
    ASSERT_EQ(bmp.GetWidth(), c.width);
    ASSERT_EQ(bmp.GetHeight(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < c.width; ++x)
        EXPECT_EQ(ColourAt(bmp, x, y), bit(*c.rows, c.rowBytes, x, y) ? PLPixel32(0, 0, 0) : PLPixel32(255, 255, 255))
            << x << "," << y;
  }
}

Bytes PcxHeader(int bits, int planes, int width, int height, int bytesPerLine) {
  // Bytes not set below stay zero, among them the left and top edges, so the right and bottom
  // edges are the size less one.
  Bytes h(128, 0);
  h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = (unsigned char)bits;
  // Numbers are little-endian: a width of 30000 is stored as 29999, bytes 2F 75.
  h[8] = (unsigned char)(width - 1), h[9] = (unsigned char)((width - 1) >> 8);
  h[10] = (unsigned char)(height - 1), h[11] = (unsigned char)((height - 1) >> 8);
  h[12] = 150, h[14] = 150;
  h[65] = (unsigned char)planes;
  // Bytes per line are counted for one plane. A line of 3 pixels in three 8-bit planes has the
  // value 3 here and takes 9 bytes once unpacked.
  h[66] = (unsigned char)bytesPerLine, h[67] = (unsigned char)(bytesPerLine >> 8);
  return h;
}

TEST(PcxDecoder, RunsAndHostileHeaders) {
  // 3 planes of 8 bits, 3 x 1: C3 7F fills the red plane; then green and blue literally.
  const Bytes rgb = Concat({PcxHeader(8, 3, 3, 1, 3), {0xC3, 0x7F, 1, 2, 3, 0xC1, 0xC9, 5, 6}});
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  // A byte with its two top bits set is a run whose low six bits are the count, so C3 repeats
  // three times. The blue value C9 has those bits set itself and can only be written as a run of
  // one, C1 C9.
  d.DecodeMemory(rgb.data(), int(rgb.size()), &bmp);
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(0x7F, 1, 0xC9));
  EXPECT_EQ(ColourAt(bmp, 2, 0), PLPixel32(0x7F, 3, 6));
  EXPECT_EQ(bmp.GetResolution(), (PLPoint{150, 150}));
  // Data that ends early leaves the rest black.
  const Bytes cut = Concat({PcxHeader(8, 3, 3, 1, 3), {0xC3, 0x7F, 1}});
  d.DecodeMemory(cut.data(), int(cut.size()), &bmp);
  // The run filled the red plane, while green got a single byte, for pixel 0. Pixel 2 therefore
  // has its red and no green or blue.
  EXPECT_EQ(ColourAt(bmp, 2, 0), PLPixel32(0x7F, 0, 0));
  // In the first case 3 of the image's 9 bytes are filled when CA asks for ten more, with room for
  // 6. A small cut file above still decodes, but 30000 x 30000 pixels with two bytes of data must
  // be refused with 11.
  CheckRefusals({
      {"repeat past the image", Concat({PcxHeader(8, 3, 3, 1, 3), {0xC3, 0x7F, 0xCA, 1}}), 7,
       "Decoder error: repeat count spans end of image.\n"},
      {"five planes", PcxHeader(1, 5, 8, 1, 1), 2, "Decoder error: Can't handle image with more than 4 planes.\n"},
      {"2 planes of 8 bits", PcxHeader(8, 2, 8, 1, 8), 2, "Decoder error: Can't handle bits per pixel image with planes.\n"},
      {"4 bits, 3 planes", PcxHeader(4, 3, 8, 1, 4), 7, "Decoder error: Can't handle more than 1 bit per pixel.\n"},
      {"huge size, few bytes", Concat({PcxHeader(8, 3, 30000, 30000, 30000), {0xC3, 1}}), 11, nullptr},
  });
  CheckRefusals<PLPCXDecoder>({
      {"encoding 0", [] { Bytes h = PcxHeader(8, 1, 8, 1, 8); h[2] = 0; return h; }(), 1,
       "Decoder error: File has unknown encoding scheme.\n"},
      {"not a PCX file", Bytes(128, 0), 1, "Decoder error: Error decoding pcx: Not a PCX file.\n"},
  });
}

TEST(PnmDecoders, HeadersScalingAndHostileInput) {
  // Worked values: 7 of 15 is 7 * 255 / 15 = 119. The two-byte sample 01 2C is 300, the full
  // maximum, so 255. 03 FC is 1020 of 1023 and gives 254, while FF FF lies above the maximum and
  // is held at 255. In the text file 257 keeps only its low byte, 1.
  struct Case {
    const char* what;
    // A string with its own length, because samples may be zero bytes; the P6 case passes the
    // length 6 for that reason.
    std::string file;
    std::vector<int> pixels;  // red of each pixel of the first line
  } cases[] = {
      {"P5 max 15", std::string("P5\n2 1\n15\n") + char(15) + char(7), {255, 119}},
      {"P2 with a comment", "P2\n# made by hand\n2 1\n255\n3 250\n", {3, 250}},
      {"P2 tabs", "P2\t2\t1\t255\t3\t4", {3, 4}},
      {"P6 max 300, two-byte samples", std::string("P6 1 1 300 ") + std::string("\x01\x2C\x00\x96\x00\x01", 6), {255}},
      {"P5 max 1023, a sample above the maximum", std::string("P5 2 1 1023 ") + "\x03\xFC\xFF\xFF", {254, 255}},
      {"P3 low bytes", "P3 1 1 255 257 2 3", {1}},
  };
  for (const Case& c : cases) {
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeMemory(reinterpret_cast<const PLBYTE*>(c.file.data()), int(c.file.size()), &bmp);
    for (std::size_t x = 0; x < c.pixels.size(); ++x) EXPECT_EQ(ColourAt(bmp, int(x), 0).r, c.pixels[x]) << c.what;
  }
  const auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  // Code 2 goes with header values that are not allowed, code 11 with too few samples. "cut
  // binary" has 6 of the 48 bytes that 4 x 4 colour pixels need; the two-byte case has 6 of 8.
  CheckRefusals({
      {"a letter in the header", bytes("P5 2 x 255 ab"), 2, nullptr},
      {"huge size", bytes("P5 100000 100000 255 abc"), 11, nullptr},
      {"cut binary", bytes("P6 4 4 255 abcdef"), 11, nullptr},
      {"cut text", bytes("P2 2 2 255 1 2"), 11, nullptr},
      {"zero width", bytes("P5 0 4 255 abcd"), 2, nullptr},
      {"maximum 0", bytes("P5 2 1 0 ab"), 2, "Decoder error: PGM decoder: Maximum value out of range.\n"},
      {"text maximum 0", bytes("P3 1 1 0 0 0 0"), 2, "Decoder error: PPM decoder: Maximum value out of range.\n"},
      {"maximum above two bytes", bytes("P5 1 1 65536 ab"), 2, nullptr},
      {"two-byte samples cut", bytes("P5 2 2 1023 abcdef"), 11, nullptr},
      {"number too large", bytes("P5 99999999999 1 255 a"), 2, nullptr},
  });
}

Bytes Tga(int type, int depth, int descriptor, int width, int height, const Bytes& data, const Bytes& map = {},
          int mapBits = 0) {
  // Numbers in the header are little-endian. Byte 0, the length of the optional identification
  // field, stays zero, so the map or the pixels start right after the 18 bytes.
  Bytes h(18, 0);
  h[1] = map.empty() ? 0 : 1;
  h[2] = (unsigned char)type;
  // An entry takes whole bytes, so 24 bits are 3 and a map of 900 bytes has 300 entries, stored as
  // 2C 01. Without mapBits the division is skipped and the count is 0.
  const int entries = mapBits ? int(map.size()) / ((mapBits + 7) / 8) : 0;
  h[5] = (unsigned char)entries, h[6] = (unsigned char)(entries >> 8);
  h[7] = (unsigned char)mapBits;
  h[12] = (unsigned char)width, h[13] = (unsigned char)(width >> 8);
  h[14] = (unsigned char)height, h[15] = (unsigned char)(height >> 8);
  h[16] = (unsigned char)depth, h[17] = (unsigned char)descriptor;
  return Concat({h, map, data});
}

TEST(TgaDecoder, LineOrderSixteenBitsRunsAndHostileInput) {
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  // 24 bits, 1 x 2: descriptor 20 stores the top line first, 0 the bottom line.
  const Bytes lines = {1, 2, 3, 4, 5, 6};
  for (int descriptor : {0x20, 0}) {
    const Bytes f = Tga(2, 24, descriptor, 1, 2, lines);
    d.DecodeMemory(f.data(), int(f.size()), &bmp);
    // Pixels are stored blue, green, red, so 1, 2, 3 reads as (3, 2, 1). This first stored line
    // belongs at y = 0 with descriptor 0x20 and at y = 1 with 0.
    EXPECT_EQ(ColourAt(bmp, 0, descriptor ? 0 : 1), PLPixel32(3, 2, 1));
  }
  // 16 bits: 8000 is black with alpha 80; 7FFF is (248, 248, 248) with alpha 0.
  const Bytes sixteen = Tga(2, 16, 0x20, 2, 1, {0x00, 0x80, 0xFF, 0x7F});
  d.DecodeMemory(sixteen.data(), int(sixteen.size()), &bmp);
  // The file stores the low byte first, 00 80 for 0x8000. The top bit becomes alpha 0x80, not
  // 0xFF, and the three 5-bit channels are moved up by three as in the 16-bit PICT image.
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(0, 0, 0, 0x80));
  EXPECT_EQ(ColourAt(bmp, 1, 0), PLPixel32(248, 248, 248, 0));
  // A run packet longer than its line: the line takes what fits, the next line starts a new packet.
  const Bytes runs = Tga(10, 24, 0x20, 2, 2, {0x85, 1, 2, 3, 0x81, 4, 5, 6});
  d.DecodeMemory(runs.data(), int(runs.size()), &bmp);
  // 0x85 announces 5 + 1 = 6 pixels for a line of two. The other four are dropped and do not run
  // into the second line, which is filled by the packet 0x81 with its two pixels.
  EXPECT_EQ(ColourAt(bmp, 1, 0), PLPixel32(3, 2, 1));
  EXPECT_EQ(ColourAt(bmp, 1, 1), PLPixel32(6, 5, 4));
  // A colour map in a true-colour file is read and not stored.
  const Bytes mapped = Tga(2, 24, 0x20, 1, 1, {7, 8, 9}, Bytes(300 * 3, 0x55), 24);
  d.DecodeMemory(mapped.data(), int(mapped.size()), &bmp);
  // The map's 900 bytes lie between header and pixels, and its 300 entries are more than a
  // 256-colour palette holds. The pixel is right only if the map is passed over at its full
  // length.
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(9, 8, 7));
  CheckRefusals<PLTGADecoder>({
      {"depth 7", Tga(2, 7, 0, 1, 1, {0}), 2, "Decoder error: TGA decoder: Unknown bits per pixel in file.\n"},
      {"type 4", Tga(4, 24, 0, 1, 1, {0, 0, 0}), 2, "Decoder error: Unknown TGA image type.\n"},
  });
  // The plain cut file has 3 of its 48 bytes; in the run-length one the packet covers 4 of 16
  // pixels and then the data ends.
  CheckRefusals({
      {"huge size, few bytes", Tga(10, 32, 0, 65535, 65535, {0xFF, 1, 2, 3, 4}), 11, nullptr},
      {"cut", Tga(2, 24, 0, 4, 4, {1, 2, 3}), 11, nullptr},
      {"cut runs", Tga(10, 24, 0, 4, 4, {0x83, 1, 2, 3}), 11, nullptr},
  });
}

Bytes Psd(int channels, int width, int height, int mode, const Bytes& resources, const Bytes& image, int depth = 8) {
  // The height comes before the width. The two Be32(0) are empty sections: the colour mode data
  // before the resources and the layers after them. The image data must begin with its two-byte
  // compression code.
  return Concat({{'8', 'B', 'P', 'S'}, Be16(1), Bytes(6, 0), Be16(unsigned(channels)), Be32(unsigned(height)),
                 Be32(unsigned(width)), Be16(unsigned(depth)), Be16(unsigned(mode)), Be32(0), Be32(unsigned(resources.size())),
                 resources, Be32(0), image});
}

Bytes Resource(unsigned id, const std::string& name, const Bytes& data) {
  // The name is a length byte plus its characters, filled up to an even number of bytes. The data
  // is padded in the same way, but the size written before it leaves the pad byte out, so a reader
  // has to add it.
  Bytes n = {(unsigned char)name.size()};
  n.insert(n.end(), name.begin(), name.end());
  if (n.size() % 2) n.push_back(0);
  Bytes r = Concat({{'8', 'B', 'I', 'M'}, Be16(id), n, Be32(unsigned(data.size())), data});
  if (data.size() % 2) r.push_back(0);
  return r;
}

TEST(PsdDecoder, ResourcesChannelsAndHostileInput) {
  // Two 16.16 fixed-point numbers, 72 across and 150 down, each followed by two unit fields. The
  // values differ, so swapped axes would show in the resolution checked below. The block comes
  // last in resources and is found only if the padding of the others is counted correctly.
  const Bytes resolution = Concat({Be32(72u << 16), Be16(1), Be16(1), Be32(150u << 16), Be16(1), Be16(1)});
  // Names of length 0, 1 and 2 take 2, 2 and 4 bytes.
  const Bytes resources = Concat({Resource(1000, "", {1}), Resource(1001, "a", {}), Resource(1002, "ab", {1, 2}),
                                  Resource(1005, "", resolution)});
  // RGBA 2 x 1, raw: red, green, blue, alpha planes.
  const Bytes raw = Concat({Be16(0), {10, 11, 20, 21, 30, 31, 40, 41}});
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  const Bytes rgba = Psd(4, 2, 1, 3, resources, raw);
  d.DecodeMemory(rgba.data(), int(rgba.size()), &bmp);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::A8R8G8B8);
  // The planes follow one another, so pixel 1 is the second byte of each: 11, 21, 31 and alpha 41.
  EXPECT_EQ(ColourAt(bmp, 1, 0), PLPixel32(11, 21, 31, 41));
  EXPECT_EQ(bmp.GetResolution(), (PLPoint{72, 150}));
  // The same run-length coded: counts for 4 channels x 1 line, then each line as a literal run.
  const Bytes rle = Concat({Be16(1), Be16(3), Be16(3), Be16(3), Be16(3), {1, 10, 11, 1, 20, 21, 1, 30, 31, 1, 40, 41}});
  const Bytes rgbaRle = Psd(4, 2, 1, 3, resources, rle);
  d.DecodeMemory(rgbaRle.data(), int(rgbaRle.size()), &bmp);
  // Each line takes 3 bytes, as its count says: the byte 1 announces 1 + 1 = 2 literal bytes,
  // which follow it.
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(10, 20, 30, 40));
  // Greyscale, one channel: "L8" with the identity palette.
  const Bytes grey = Psd(1, 2, 1, 1, {}, Concat({Be16(0), {7, 200}}));
  d.DecodeMemory(grey.data(), int(grey.size()), &bmp);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::L8);
  EXPECT_EQ(bmp.GetPalette()[200], PLPixel32(200, 200, 200));
  EXPECT_EQ(bmp.GetLineArray()[0][1], 200);
  // Greyscale with two channels, raw: only the first reaches the 8-bit lines.
  const Bytes grey2 = Psd(2, 2, 1, 1, {}, Concat({Be16(0), {7, 8, 9, 10}}));
  d.DecodeMemory(grey2.data(), int(grey2.size()), &bmp);
  // The first channel holds 7 and 8, the second 9 and 10. A 10 here would mean that the second
  // channel had overwritten the first.
  EXPECT_EQ(bmp.GetLineArray()[0][1], 8);
  // The overlong resource claims 0x7FFFFFF0 bytes inside a section of 12. "cut raw" has 20 of the
  // 48 bytes that three 4 x 4 planes need. The last case gives its line a count of 500 with only
  // five bytes behind it.
  CheckRefusals({
      {"zip", Psd(3, 2, 1, 3, {}, Concat({Be16(2), Bytes(6, 0)})), 2,
       "Decoder error: PSD decoder: Compression type not supported.\n"},
      {"compression 9", Psd(3, 2, 1, 3, {}, Concat({Be16(9), Bytes(6, 0)})), 2,
       "Decoder error: PSD decoder: Compression unknown.\n"},
      {"CMYK", Psd(4, 2, 1, 4, {}, Concat({Be16(0), Bytes(8, 0)})), 6,
       "Decoder error: This PSD color mode is not supported.\n"},
      {"16-bit channels", Psd(3, 2, 1, 3, {}, Concat({Be16(0), Bytes(12, 0)}), 16), 6, nullptr},
      {"bad resource signature", Psd(3, 2, 1, 3, {'8', 'B', 'I', 'X', 0, 0, 0, 0, 0, 0, 0, 0}, Concat({Be16(0), Bytes(6, 0)})), 2,
       "Decoder error: PSD decoder: Wrong signature in resource data block.\n"},
      {"resource longer than its section", Psd(3, 2, 1, 3, Concat({{'8', 'B', 'I', 'M'}, Be16(1000), {0, 0}, Be32(0x7FFFFFF0)}),
                                                Concat({Be16(0), Bytes(6, 0)})),
       11, nullptr},
      {"huge size, few bytes", Psd(3, 60000, 60000, 3, {}, Concat({Be16(1), Bytes(8, 0)})), 11, nullptr},
      {"cut raw", Psd(3, 4, 4, 3, {}, Concat({Be16(0), Bytes(20, 1)})), 11, nullptr},
      {"run-length line count past the data", Psd(1, 4, 1, 1, {}, Concat({Be16(1), Be16(500), {3, 1, 2, 3, 4}})), 11, nullptr},
  });
}

}  // namespace
