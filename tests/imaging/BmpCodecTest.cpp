/*
 * Checks the BMP decoder and encoder against netpbm, ImageMagick and bytes laid out by hand.
 * Decoding runs over files the tools wrote and over files from BmpFile, which puts header, palette
 * and pixels together so that single fields can be bent. For the tool-checked cases a PNM made by
 * a tool is the reference; otherwise the expected pixels or the exception code stand in the test.
 * Encoding goes the other way: a bitmap is written and bmptopnm reads it back. The tests that call
 * tools work in a TempFolder and need those programs installed.
 */
#include <gtest/gtest.h>

#include <utility>

#include <string>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLBmpDecoder.h"
#include "imaging/PLBmpEncoder.h"
#include "imaging/PLDIBSection.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/platform/TempFolder.h"

namespace {

// Files made by netpbm and ImageMagick decode to what netpbm's bmptopnm reads from them.
TEST(BmpDecoder, FilesOfTheDebianToolsDecodeToTheirPixels) {
  TempFolder dir;
  const std::string ppm = dir / "in.ppm";
  // At 37 pixels wide, lines need padding at each depth below: 111 bytes become 112 at 24 bits,
  // and 19 become 20 at 4 bits.
  WriteTestPpm(ppm, 37, 23);
  RunTool("pnmquant 16 " + Quote(ppm) + " > " + Quote(dir / "q16.ppm"));
  RunTool("pnmquant 2 " + Quote(ppm) + " > " + Quote(dir / "q2.ppm"));
  RunTool("pnmquant 200 " + Quote(ppm) + " > " + Quote(dir / "q200.ppm"));
  struct Case {
    const char* name;
    std::string make;
    PLPixelFormat format;
  } cases[] = {
      {"win24", "ppmtobmp -windows -bpp 24 in.ppm", PLPixelFormat::X8B8G8R8},
      {"win8", "ppmtobmp -windows -bpp 8 q200.ppm", PLPixelFormat::I8},
      {"win4", "ppmtobmp -windows -bpp 4 q16.ppm", PLPixelFormat::I8},
      {"win1", "ppmtobmp -windows -bpp 1 q2.ppm", PLPixelFormat::I8},
      {"os2-24", "ppmtobmp -os2 -bpp 24 in.ppm", PLPixelFormat::X8B8G8R8},
      {"os2-8", "ppmtobmp -os2 -bpp 8 q200.ppm", PLPixelFormat::I8},
      {"os2-1", "ppmtobmp -os2 -bpp 1 q2.ppm", PLPixelFormat::I8},
      {"im-rle8", std::string(kConvert) + " q200.ppm -type palette -compress RLE BMP3:-", PLPixelFormat::I8},
      {"im-565", std::string(kConvert) + " in.ppm -define bmp:subtype=RGB565 BMP:-", PLPixelFormat::X8B8G8R8},
      {"im-555", std::string(kConvert) + " in.ppm -define bmp:subtype=RGB555 BMP:-", PLPixelFormat::X8B8G8R8},
      {"im-v5-24", std::string(kConvert) + " in.ppm BMP:-", PLPixelFormat::X8B8G8R8},
  };
  // Palette depths come out as I8 and the 16- and 24-bit files as 32-bit pixels, whatever their
  // size in the file. Names starting with im-5 are allowed a difference of 7: the top 5-bit value,
  // 31, becomes 248 by shifting and 255 by repeating bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bmpPath = dir / (std::string(c.name) + ".bmp");
    ASSERT_EQ(RunTool("cd " + Quote(dir.path()) + " && " + c.make + " > " + Quote(bmpPath)), 0);
    PnmImage ref;
    // bmptopnm refuses the end-of-line codes ImageMagick puts after full RLE lines.
    const std::string reader = std::string(c.name) == "im-rle8" ? std::string(kConvert) + " " + Quote(bmpPath) + " ppm:-"
                                                                : "bmptopnm " + Quote(bmpPath);
    ASSERT_TRUE(ToolPnm(reader, &ref));
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeFile(bmpPath, &bmp);
    EXPECT_EQ(bmp.GetPixelFormat(), c.format);
    // 16-bit files: netpbm scales 5 bits to 8 by repeating the high bits; the decoder shifts.
    EXPECT_TRUE(SamePixels(bmp, ref, std::string(c.name).rfind("im-5", 0) == 0 ? 7 : 0));
  }
}

// Lays out a whole file: 14 bytes of file header, 40 of bitmap header, extraHeader zero bytes,
// palette, pixels. Pixels are stored as given, so the caller orders lines bottom first and pads
// them. With compression 3 the colour masks go in as the palette, which puts them right after the
// 40-byte header.
std::vector<PLBYTE> BmpFile(int bitCount, int width, int height, std::uint32_t compression,
                            const std::vector<PLBYTE>& palette, const std::vector<PLBYTE>& pixels,
                            std::uint32_t extraHeader = 0) {
  std::vector<PLBYTE> f;
  const auto u16 = [&](unsigned v) { f.push_back(PLBYTE(v)), f.push_back(PLBYTE(v >> 8)); };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const std::uint32_t offset = 54 + extraHeader + std::uint32_t(palette.size());
  f.push_back('B'), f.push_back('M');
  u32(offset + std::uint32_t(pixels.size())), u16(0), u16(0), u32(offset);
  u32(40 + extraHeader), u32(std::uint32_t(width)), u32(std::uint32_t(height)), u16(1), u16(unsigned(bitCount));
  // Compression, image size, pixels per metre across and down, colours used and colours important.
  // 2835 and 3937 per metre are 72 and 100 dpi, which a later test reads back; zero colours used
  // stands for the full table.
  u32(compression), u32(0), u32(2835), u32(3937), u32(0), u32(0);
  f.insert(f.end(), extraHeader, 0);
  f.insert(f.end(), palette.begin(), palette.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// Returns 0 for success, else the exception's code; text is written only on failure. Other
// exception types pass through and fail the test.
int DecodeCode(const std::vector<PLBYTE>& file, PLAnyBmp* bmp, std::string* text = nullptr) {
  try {
    PLBmpDecoder().DecodeMemory(file.data(), int(file.size()), bmp);
  } catch (const PLTextException& e) {
    if (text) *text = e.GetText();
    return e.GetCode();
  }
  return 0;
}

// Entries are stored blue, green, red, 0. Blue equals the index, so up to 256 entries stay
// distinct even where red wraps: entry 100 has red 300, cut to 44.
std::vector<PLBYTE> Palette(int n) {
  std::vector<PLBYTE> p;
  for (int i = 0; i < n; ++i) p.insert(p.end(), {PLBYTE(i), PLBYTE(i * 2), PLBYTE(i * 3), 0});
  return p;
}

std::vector<PLBYTE> Le32Bytes(std::initializer_list<std::uint32_t> words) {
  std::vector<PLBYTE> out;
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(PLBYTE(w >> (8 * i)));
  return out;
}

// The picture's lines, bottom first, each pixel made by `pixel` and each line padded to 4 bytes.
template <class F>
std::vector<PLBYTE> BottomUpLines(const PnmImage& picture, F pixel) {
  std::vector<PLBYTE> out;
  for (int y = picture.height - 1; y >= 0; --y) {
    const std::size_t start = out.size();
    for (int x = 0; x < picture.width; ++x) {
      const std::vector<PLBYTE> p = pixel(picture.at(x, y));
      out.insert(out.end(), p.begin(), p.end());
    }
    // Pads from the line's own start: 37 pixels of 2 bytes are 74, and (74 + 3) / 4 * 4 is 76.
    out.resize(start + (out.size() - start + 3) / 4 * 4, 0);
  }
  return out;
}

// Palettes shorter than the bit count allows (colours used), and colour masks
// after the 40-byte header, or left out where the pixel offset leaves no room for them.
TEST(BmpDecoder, ColoursUsedAndColourMasksAsTheFileHasThem) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 37, 23);
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) + " && pnmquant 10 in.ppm > q10.ppm && ppmtobmp -windows -bpp 4 q10.ppm > full4.bmp"), 0);
  PnmImage picture;
  ASSERT_TRUE(ParsePnm(ReadFileBytes(dir / "in.ppm"), &picture));

  // netpbm's 4-bit file with its palette cut to the 10 colours it uses.
  std::vector<PLBYTE> used4 = ReadFileBytes(dir / "full4.bmp");
  ASSERT_EQ(used4[10], 54 + 64);
  // Removes entries 10 to 15, 24 bytes. This counts on ppmtobmp having put the ten used colours
  // first; otherwise pixels would point past the table.
  used4.erase(used4.begin() + 54 + 40, used4.begin() + 54 + 64);
  // The offset drops from 118 to 94, and the size takes two bytes because 94 + 23 lines of 20 is
  // 554. Byte 46 is the colour count.
  used4[10] -= 24, used4[2] = PLBYTE(used4.size()), used4[3] = PLBYTE(used4.size() >> 8), used4[46] = 10;

  const auto rgb555 = [](PLPixel32 p) {
    const unsigned w = unsigned(p.r >> 3) << 10 | unsigned(p.g >> 3) << 5 | unsigned(p.b >> 3);
    return std::vector<PLBYTE>{PLBYTE(w), PLBYTE(w >> 8)};
  };
  const auto rgb565 = [](PLPixel32 p) {
    const unsigned w = unsigned(p.r >> 3) << 11 | unsigned(p.g >> 2) << 5 | unsigned(p.b >> 3);
    return std::vector<PLBYTE>{PLBYTE(w), PLBYTE(w >> 8)};
  };
  // Read as a little-endian word, red is at 0xFF00, green at 0xFF0000 and blue at 0xFF000000, the
  // masks passed below. The 0x77 filler would show up as alpha if the decoder kept it.
  const auto xrgb = [](PLPixel32 p) { return std::vector<PLBYTE>{0x77, p.r, p.g, p.b}; };
  const auto bgrx = [](PLPixel32 p) { return std::vector<PLBYTE>{p.b, p.g, p.r, 0x77}; };
  struct Case {
    const char* name;
    std::vector<PLBYTE> file;
    std::string reader;  // of the file itself, or of a twin that says the same plainly
    int tolerance;
  } cases[] = {
      {"4 bits, 10 colours used", used4, "bmptopnm $F", 0},
      {"32 bits, masks of x r g b", BmpFile(32, 37, 23, 3, Le32Bytes({0xFF00, 0xFF0000, 0xFF000000}), BottomUpLines(picture, xrgb)),
       C("$F ppm:-"), 0},
      {"16 bits, 5:6:5 masks", BmpFile(16, 37, 23, 3, Le32Bytes({0xF800, 0x07E0, 0x001F}), BottomUpLines(picture, rgb565)),
       C("$F ppm:-"), 7},
      // The same pixels uncompressed: the plain 5:5:5 and 8:8:8 layouts.
      {"16 bits, no masks", BmpFile(16, 37, 23, 3, {}, BottomUpLines(picture, rgb555)), "bmptopnm $D/plain16.bmp", 7},
      {"32 bits, no masks", BmpFile(32, 37, 23, 3, {}, BottomUpLines(picture, bgrx)), "bmptopnm $D/plain32.bmp", 0},
  };
  // The same pixels with compression 0. In the two cases without masks the pixels begin at 54,
  // right after the header, so the decoder has to fall back to these plain layouts.
  WriteFileBytes(dir / "plain16.bmp", BmpFile(16, 37, 23, 0, {}, BottomUpLines(picture, rgb555)));
  WriteFileBytes(dir / "plain32.bmp", BmpFile(32, 37, 23, 0, {}, BottomUpLines(picture, bgrx)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "case.bmp";
    WriteFileBytes(path, c.file);
    std::string reader = c.reader;
    if (reader.find("$F") != std::string::npos) reader.replace(reader.find("$F"), 2, Quote(path));
    if (reader.find("$D") != std::string::npos) reader.replace(reader.find("$D"), 2, dir.path());
    PnmImage ref;
    ASSERT_TRUE(ToolPnm(reader, &ref)) << reader;
    PLAnyBmp bmp;
    std::string text;
    const int code = DecodeCode(c.file, &bmp, &text);
    EXPECT_EQ(code, 0) << text;
    if (code != 0) continue;
    EXPECT_TRUE(SamePixels(bmp, ref, c.tolerance));
    if (bmp.GetBitsPerPixel() == 32) {
      // With compression 3 the fourth byte of a 32-bit pixel has no mask and is not taken as
      // alpha; with compression 0 it is kept, as a later test shows.
      EXPECT_EQ(bmp.GetLineArray32()[0][0].a, 255);
    }
  }
}

TEST(BmpDecoder, RunLengthLinesStayInsideTheirLines) {
  struct Case {
    const char* what;
    int bits, width;
    std::vector<PLBYTE> data;
    std::vector<int> line0;  // the top line (the file's second line), or {} when the file is refused
    int code;
  } cases[] = {
      // Bottom line: three pixels of 41, end of line; top line: absolute run of 3 and a pad byte, end of bitmap.
      {"rle8", 8, 4, {3, 0x41, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}, {1, 2, 3, 0}, 0},
      {"rle8 run past the line", 8, 4, {3, 0x41, 0, 0, 200, 9, 0, 1}, {9, 9, 9, 9}, 0},
      {"rle8 absolute past the line", 8, 2, {0, 0, 0, 3, 5, 6, 7, 0, 0, 1}, {5, 6}, 0},
      {"rle8 delta", 8, 4, {0, 2, 1, 1}, {}, 6},
      {"rle8 cut short", 8, 4, {3, 0x41, 0, 0, 4}, {}, 11},
      {"rle4", 4, 5, {0, 0, 5, 0x12, 0, 0, 1}, {1, 2, 1, 2, 1}, 0},
      {"rle4 absolute", 4, 5, {0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 1}, {3, 4, 5, 6, 7}, 0},
  };
  // In the run past the line, 200 pixels of 9 stop after the line's 4. In the absolute one, 5 and
  // 6 are stored while 7 and its pad byte still have to be read over, so that the end code is
  // found in step. An rle4 run alternates two half bytes: 5 of 0x12 gives 1 2 1 2 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PLAnyBmp bmp;
    std::string text;
    const int code = DecodeCode(BmpFile(c.bits, c.width, 2, c.bits == 8 ? 1 : 2, Palette(1 << c.bits), c.data), &bmp, &text);
    EXPECT_EQ(code, c.code) << text;
    if (c.code == 6) {
      EXPECT_EQ(text, "Decoder error: Encountered delta escape.\n");
    }
    if (code != 0) continue;
    for (int x = 0; x < c.width; ++x) EXPECT_EQ(bmp.GetLineArray()[0][x], c.line0[std::size_t(x)]) << x;
    if (c.bits == 8 && c.line0[0] == 1) {
      EXPECT_EQ(bmp.GetLineArray()[1][2], 0x41);
    }
  }
}

TEST(BmpDecoder, PixelLayoutsAndHeaderFields) {
  // 16-bit 7FFF, uncompressed: 5:5:5.
  PLAnyBmp bmp;
  ASSERT_EQ(DecodeCode(BmpFile(16, 1, 1, 0, {}, {0xFF, 0x7F, 0, 0}), &bmp), 0);
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(248, 248, 248));
  EXPECT_EQ(bmp.GetResolution(), (PLPoint{72, 100}));
  // 24 bits, widths 1, 4 and 5: one pad byte, none, one.
  for (int width : {1, 4, 5}) {
    std::vector<PLBYTE> px;
    const int pad = (4 - 3 * width % 4) % 4;
    for (int line = 0; line < 2; ++line) {
      for (int x = 0; x < width; ++x) px.insert(px.end(), {PLBYTE(10 + x), PLBYTE(20 + line), 30});
      px.insert(px.end(), std::size_t(pad), 0xEE);
    }
    ASSERT_EQ(DecodeCode(BmpFile(24, width, 2, 0, {}, px), &bmp), 0) << width;
    // The file's second line is the top one, hence green 21 in row 0 and 20 in row 1. Blue is 10 +
    // x, so 9 + width at the last pixel.
    EXPECT_EQ(ColourAt(bmp, width - 1, 0), PLPixel32(30, 21, PLBYTE(9 + width))) << width;
    EXPECT_EQ(ColourAt(bmp, 0, 1), PLPixel32(30, 20, 10)) << width;
  }
  // 32 bits keep their fourth byte as alpha.
  ASSERT_EQ(DecodeCode(BmpFile(32, 1, 1, 0, {}, {1, 2, 3, 4}), &bmp), 0);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::A8B8G8R8);
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(3, 2, 1, 4));
  // A 1-bit file keeps its own two colours.
  ASSERT_EQ(DecodeCode(BmpFile(1, 3, 1, 0, {0, 0, 255, 0, 0, 255, 0, 0}, {0xA0, 0, 0, 0}), &bmp), 0);
  // Entry 0 is red and entry 1 green. 0xA0 starts with the bits 1 0 1, highest bit leftmost, so
  // the first pixel is green and the second red.
  EXPECT_EQ(ColourAt(bmp, 0, 0), PLPixel32(0, 255, 0));
  EXPECT_EQ(ColourAt(bmp, 1, 0), PLPixel32(255, 0, 0));
}

TEST(BmpDecoder, DamagedHeadersAreRefusedBeforeAnyBitmapIsMade) {
  const std::vector<PLBYTE> ok = BmpFile(8, 2, 2, 0, Palette(256), std::vector<PLBYTE>(8, 1));
  std::vector<PLBYTE> notBmp = ok;
  notBmp[1] = 'N';
  std::vector<PLBYTE> huge = ok;
  // Width is at 18 and height at 22, low byte first. Only two bytes of each change, giving 65535 x
  // 32767, about 2 GiB of 8-bit pixels, against 8 bytes in the file.
  huge[18] = 0xFF, huge[19] = 0xFF, huge[22] = 0xFF, huge[23] = 0x7F;  // 65535 x ~2^31
  std::vector<PLBYTE> manyColours = ok;
  manyColours[46] = 0x01, manyColours[47] = 0x01;  // 257 colours used
  std::vector<PLBYTE> badDepth = ok;
  badDepth[28] = 7;
  std::vector<PLBYTE> headerSize = ok;
  headerSize[14] = 20;
  // 3.6 billion pixels claimed by a stream that only says end of bitmap. Decoding it would not run
  // out of data, so code 11 has to come from weighing the size against the bytes present.
  std::vector<PLBYTE> tallRle = BmpFile(8, 60000, 60000, 1, Palette(256), {0, 1});
  std::vector<PLBYTE> cut(ok.begin(), ok.end() - 3);
  struct Case {
    const char* what;
    std::vector<PLBYTE> file;
    int code;
    const char* text;
  } cases[] = {
      {"BN", notBmp, 1, "Decoder error: Bitmap decoder: This isn't a bitmap.\n"},
      {"huge", huge, 11, "End of file reached while decoding"},
      {"257 colours", manyColours, 2, nullptr},
      {"7 bits", badDepth, 2, "Decoder error: Decoding bmp: Illegal bpp value.\n"},
      {"header of 20 bytes", headerSize, 2, nullptr},
      {"large RLE of two bytes", tallRle, 11, nullptr},
      {"cut pixels", cut, 11, nullptr},
  };
  for (const Case& c : cases) {
    PLAnyBmp bmp;
    std::string text;
    EXPECT_EQ(DecodeCode(c.file, &bmp, &text), c.code) << c.what;
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.what;
    }
  }
}

// Also a picture whose lines go out in several batches, the last one short.
TEST(BmpEncoder, WritesWhatNetpbmReadsBack) {
  TempFolder dir;
  for (const auto& [width, height] : {std::pair{37, 23}, std::pair{1001, 1500}}) {
    const std::string ppm = dir / "in.ppm";
    WriteTestPpm(ppm, width, height);
    const std::vector<unsigned char> ppmBytes = ReadFileBytes(ppm);
    PnmImage source;
    ASSERT_TRUE(ParsePnm(ppmBytes, &source));
    struct Case {
      const char* name;
      PLPixelFormat format;
    } cases[] = {{"32", PLPixelFormat::X8B8G8R8}, {"24", PLPixelFormat::B8G8R8}, {"8", PLPixelFormat::I8},
                 {"1", PLPixelFormat::L1}, {"alpha", PLPixelFormat::A8R8G8B8}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width) + " x " + std::to_string(height));
      PLAnyBmp rgb;
      rgb.Create(width, height, PLPixelFormat::X8B8G8R8);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgb.GetLineArray32()[y][x] = source.at(x, y);
      PLDIBSection bmp;
      // Reducing to I8 or L1 changes colours, so the file is compared with this converted bitmap,
      // not with the source picture.
      bmp.CopyInFormat(rgb, c.format);
      // 150 dpi is about 5905.5 pixels per metre, stored rounded as 5906.
      bmp.SetResolution(PLPoint{150, 150});
      const std::string out = dir / (std::string(c.name) + ".bmp");
      PLBmpEncoder().EncodeFile(out, &bmp);
      PnmImage back;
      ASSERT_TRUE(ToolPnm("bmptopnm " + Quote(out), &back));
      EXPECT_TRUE(SamePixels(bmp, back));
      std::string res;
      RunTool("exiftool -s3 -PixelsPerMeterX -PixelsPerMeterY " + Quote(out), &res);
      EXPECT_EQ(res, "5906\n5906\n");  // 150 dpi
    }
  }
}

TEST(BmpEncoder, LayoutOfLinesAndRefusals) {
  TempFolder dir;
  PLAnyBmp bmp;
  bmp.Create(10, 3, PLPixelFormat::I8);
  PLBmpEncoder().EncodeFile(dir / "i8.bmp", &bmp);
  const std::vector<unsigned char> f = ReadFileBytes(dir / "i8.bmp");
  // 1078 is 14 + 40 + 256 x 4, and each 10-pixel line is padded to 12.
  ASSERT_EQ(f.size(), 1078u + 3 * 12);
  EXPECT_EQ(f[10] | (f[11] << 8), 1078);
  EXPECT_EQ(f[2] | (f[3] << 8), 1078 + 36);
  // 32 bits are written as 24, and the file size says so.
  bmp.Create(5, 2, PLPixelFormat::X8B8G8R8);
  PLBmpEncoder().EncodeFile(dir / "x.bmp", &bmp);
  const std::vector<unsigned char> g = ReadFileBytes(dir / "x.bmp");
  EXPECT_EQ(g[28], 24);
  EXPECT_EQ(g.size(), 54u + 2 * 16);
  EXPECT_EQ(std::size_t(g[2] | (g[3] << 8)), g.size());

  const auto failure = [&](PLBmp* b, const std::string& path) -> std::pair<int, std::string> {
    try {
      PLBmpEncoder().EncodeFile(path, b);
    } catch (const PLTextException& e) {
      return {e.GetCode(), e.GetText()};
    }
    return {0, ""};
  };
  bmp.Create(5, 2, PLPixelFormat::B5G6R5);
  EXPECT_EQ(failure(&bmp, dir / "16.bmp").first, 6);
  bmp.Create(5, 2, PLPixelFormat::I8);
  const auto noFolder = failure(&bmp, dir / "none/x.bmp");
  EXPECT_EQ(noFolder.first, -1);
  EXPECT_EQ(noFolder.second, "Encoder error: Opening " + (dir / "none/x.bmp") + " failed: No such file or directory\n");
  // A full disk is an error, not a short file reported as written.
  bmp.Create(500, 500, PLPixelFormat::X8B8G8R8);
  // /dev/full opens but refuses writes, so the failure comes from writing: code 6, not the -1 of a
  // file that cannot be opened.
  EXPECT_EQ(failure(&bmp, "/dev/full").first, 6);
}

}  // namespace
