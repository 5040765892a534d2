#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLJPEGDecoder.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/platform/TempFolder.h"

namespace {

TEST(JpegDecoder, FilesOfLibjpegTurboDecodeToDjpegsPixels) {
  // djpeg with the float transform and without fancy upsampling decodes as ours does.
  const std::string djpeg = "djpeg -dct float -nosmooth -pnm $F";
  CheckToolCases({
      {"colour.jpg", "cjpeg -quality 90 in.ppm", djpeg, PLPixelFormat::X8R8G8B8, 1, 5},
      {"grey.jpg", "cjpeg -grayscale grey.pgm", djpeg, PLPixelFormat::L8, 1, 5},
      {"progressive.jpg", "cjpeg -progressive -sample 2x2 in.ppm", djpeg, PLPixelFormat::X8R8G8B8, 1, 5},
      {"optimised.jpg", "cjpeg -optimize -restart 1 -sample 1x1 in.ppm", djpeg, PLPixelFormat::X8R8G8B8, 1, 5},
  });
}

TEST(PngDecoder, FilesOfNetpbmAndImageMagickDecodeToTheirPixels) {
  CheckToolCases({
      {"rgb.png", "pnmtopng in.ppm", "pngtopnm $F", PLPixelFormat::R8G8B8, 0, 6},
      {"palette.png", "pnmtopng -palette=/dev/null q200.ppm 2>/dev/null || pnmtopng q200.ppm", "pngtopnm $F",
       PLPixelFormat::I8, 0, 6},
      {"grey.png", "pnmtopng grey.pgm", "pngtopnm $F", PLPixelFormat::L8, 0, 6},
      {"grey16.png", "pnmtopng grey16.pgm", "pngtopnm $F", PLPixelFormat::L8, 0, 6},
      {"bw.png", "pnmtopng bw.pbm", "pngtopnm $F", PLPixelFormat::L8, 0, 6},
      {"interlaced.png", "pnmtopng -interlace in.ppm", "pngtopnm $F", PLPixelFormat::R8G8B8, 0, 6},
      {"rgba.png", C("in.ppm -alpha set -channel A -fx 'i/w' +channel png32:-"), "pngtopnm $F",
       PLPixelFormat::A8R8G8B8, 0, 6},
      {"greyalpha.png", C("in.ppm -colorspace gray -alpha set -channel A -fx 'j/h' +channel -depth 8 -define png:color-type=4 png:-"),
       "pngtopnm $F", PLPixelFormat::A8R8G8B8, 0, 6},
  });
}

TEST(TiffDecoder, FilesOfNetpbmAndLibtiffToolsDecodeToTheirPixels) {
  CheckToolCases({
      {"rgb.tif", "pnmtotiff in.ppm", "tifftopnm $F", PLPixelFormat::X8R8G8B8, 0, 4},
      {"lzw.tif", "pnmtotiff -lzw in.ppm", "tifftopnm $F", PLPixelFormat::X8R8G8B8, 0, 4},
      {"tiled.tif", "pnmtotiff in.ppm > s.tif && tiffcp -t -w 16 -l 16 s.tif t.tif && cat t.tif", "tifftopnm $F",
       PLPixelFormat::X8R8G8B8, 0, 4},
      {"palette.tif", "pnmtotiff q200.ppm", "tifftopnm $F", PLPixelFormat::I8, 0, 4},
      {"grey.tif", "pnmtotiff grey.pgm", "tifftopnm $F", PLPixelFormat::L8, 0, 4},
      {"grey16.tif", "pnmtotiff grey16.pgm", "tifftopnm $F", PLPixelFormat::L16, 0, 4},
      {"bw.tif", "pnmtotiff bw.pbm", "tifftopnm $F", PLPixelFormat::L1, 0, 4},
      {"bw-white.tif", "pnmtotiff -miniswhite bw.pbm", "tifftopnm $F", PLPixelFormat::L1, 0, 4},
      {"bigendian.tif", "pnmtotiff in.ppm > s.tif && tiffcp -B s.tif b.tif && cat b.tif", "tifftopnm $F",
       PLPixelFormat::X8R8G8B8, 0, 4},
      // Unassociated alpha: the colours stay as they are, which tifftopnm would blend.
      {"rgba.tif", C("in.ppm -alpha set -channel A -fx 'i/w' +channel -depth 8 tiff:-"), C("$F -alpha off ppm:-"),
       PLPixelFormat::A8R8G8B8, 0, 4},
      // Grey and alpha as separate planes, which netpbm, Pillow and ImageMagick cannot read: libtiff's
      // own tiffcp made them from a file of interleaved samples, which ImageMagick reads.
      {"grey-alpha-planes.tif",
       C("grey.pgm -alpha set -channel A -fx 'i/w' +channel -depth 8 tiff:ga.tif") +
           " && tiffcp -p separate ga.tif gas.tif && cat gas.tif",
       C("\"$(dirname $F)/ga.tif\" -alpha off pgm:-"), PLPixelFormat::L8, 0, 4},
  });
}

// Interleaved 8-bit colour is read from the strips or tiles straight into the
// bitmap; libtiff's own RGBA reader, which the other layouts go through, must
// give every file the same pixels (alpha included).
TEST(TiffDecoder, InterleavedColourDecodesAsLibtiffsRgbaReaderGivesIt) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 37, 23);
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                    " && pnmtotiff -truecolor -packbits -rowsperstrip 5 in.ppm > strips.tif 2>/dev/null"
                    " && pnmtotiff -truecolor -lzw -rowsperstrip 100 in.ppm > lzw.tif 2>/dev/null"
                    " && tiffcp -t -w 16 -l 16 strips.tif tiles.tif && " +
                    C("in.ppm -alpha set -channel A -fx 'i/w' +channel -depth 8 -define tiff:alpha=associated "
                      "tiff:associated.tif") +
                    " && tiffcp -t -w 16 -l 32 associated.tif associated-tiles.tif"
                    " && cp associated.tif unspecified.tif && tiffset -s 338 1 0 unspecified.tif"
                    " && cp associated.tif no-extra.tif && tiffset -u 338 no-extra.tif"
                    " && cp strips.tif bottom-up.tif && tiffset -s 274 4 bottom-up.tif"),
            0);
  for (const char* name : {"strips.tif", "lzw.tif", "tiles.tif", "associated.tif", "associated-tiles.tif",
                           "unspecified.tif", "no-extra.tif", "bottom-up.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    const int read = TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    ASSERT_TRUE(read);
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeFile(path, &bmp);
    ASSERT_EQ(bmp.GetWidth(), int(width));
    ASSERT_EQ(bmp.GetHeight(), int(height));
    int differing = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t theirs = raster[std::size_t(y) * width + x];
        const PLPixel32& ours = bmp.GetLineArray32()[y][x];
        differing += ours.r != TIFFGetR(theirs) || ours.g != TIFFGetG(theirs) || ours.b != TIFFGetB(theirs) ||
                     ours.a != TIFFGetA(theirs);
      }
    EXPECT_EQ(differing, 0);
  }
}

TEST(GifDecoder, FilesOfNetpbmDecodeToTheirPixels) {
  CheckToolCases({
      {"plain.gif", "ppmtogif q200.ppm", "giftopnm $F", PLPixelFormat::I8, 0, 12},
      {"interlaced.gif", "ppmtogif -interlace q200.ppm", "giftopnm $F", PLPixelFormat::I8, 0, 12},
      {"grey.gif", "ppmtogif grey.pgm", "giftopnm $F", PLPixelFormat::I8, 0, 12},
  });
}

// A GIF of four colours with one image; the pixels are coded as literal LZW
// codes of 3 bits with a clear code after every two, so no table is built.
std::vector<unsigned char> SmallGif(int screenW, int screenH, int left, int top, int w, int h,
                                    const std::vector<int>& pixels, int background, int transparent, bool interlace) {
  std::vector<unsigned char> f = {'G', 'I', 'F', '8', '9', 'a'};
  const auto u16 = [&](int v) { f.push_back((unsigned char)(v & 0xFF)), f.push_back((unsigned char)(v >> 8)); };
  u16(screenW), u16(screenH);
  f.insert(f.end(), {0x81, (unsigned char)background, 0});  // global map of 4 entries
  f.insert(f.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  if (transparent >= 0) f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, (unsigned char)transparent, 0});
  f.push_back(0x2C);
  u16(left), u16(top), u16(w), u16(h);
  f.push_back(interlace ? 0x40 : 0);
  f.push_back(2);  // minimum code size
  std::vector<int> codes = {4};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    codes.push_back(pixels[i]);
    if (i % 2 == 1) codes.push_back(4);
  }
  codes.push_back(5);
  std::vector<unsigned char> packed;
  unsigned acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= unsigned(c) << bits;
    bits += 3;
    while (bits >= 8) packed.push_back((unsigned char)(acc & 0xFF)), acc >>= 8, bits -= 8;
  }
  if (bits > 0) packed.push_back((unsigned char)acc);
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
    f.push_back((unsigned char)n);
    f.insert(f.end(), packed.begin() + long(at), packed.begin() + long(at + n));
  }
  f.insert(f.end(), {0, 0x3B});
  return f;
}

TEST(GifDecoder, TransparencyInterlaceAndAnImageInsideALargerScreen) {
  // Rows 0..3 of the image hold 1, 2, 3, 1; interlaced, they come in the order 0, 2, 1, 3.
  const std::vector<int> rows = {1, 1, 1, 2, 2, 2, 3, 3, 3, 1, 1, 1};
  const std::vector<int> interlaced = {1, 1, 1, 3, 3, 3, 2, 2, 2, 1, 1, 1};
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
  } cases[] = {
      {"plain", SmallGif(20, 20, 10, 10, 3, 4, rows, 0, 2, false)},
      {"interlaced", SmallGif(20, 20, 10, 10, 3, 4, interlaced, 0, 2, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeMemory(c.file.data(), int(c.file.size()), &bmp);
    ASSERT_EQ(bmp.GetWidth(), 20);
    PLBYTE** l = bmp.GetLineArray();
    EXPECT_EQ(l[10][10], 1);
    EXPECT_EQ(l[11][12], 2);
    EXPECT_EQ(l[12][11], 3);
    EXPECT_EQ(l[13][10], 1);
    // The rest of the screen keeps the background index.
    EXPECT_EQ(l[9][10], 0);
    EXPECT_EQ(l[10][13], 0);
    EXPECT_EQ(l[14][10], 0);
    EXPECT_EQ(l[0][0], 0);
    EXPECT_EQ(bmp.GetPalette()[1], PLPixel32(255, 0, 0, 255));
    EXPECT_EQ(bmp.GetPalette()[2].a, 0);
    EXPECT_EQ(bmp.GetPalette()[3].a, 255);
  }
  // An image outside the screen is not drawn; the screen stays background.
  const std::vector<unsigned char> outside = SmallGif(20, 20, 18, 18, 3, 4, rows, 3, -1, false);
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeMemory(outside.data(), int(outside.size()), &bmp);
  EXPECT_EQ(bmp.GetLineArray()[19][19], 3);
}

TEST(JpegDecoder, ResolutionFromTheDensity) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 8, 8);
  RunTool("cjpeg " + Quote(dir / "in.ppm") + " > " + Quote(dir / "a.jpg"));
  struct Case {
    const char* exiftool;
    PLPoint res;
  } cases[] = {
      {"-JFIF:ResolutionUnit=cm -JFIF:XResolution=118 -JFIF:YResolution=118", {299, 299}},
      {"-JFIF:ResolutionUnit=inches -JFIF:XResolution=300 -JFIF:YResolution=200", {300, 200}},
      {"-JFIF:ResolutionUnit=none -JFIF:XResolution=1 -JFIF:YResolution=1", {0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RunTool("exiftool -q -overwrite_original " + std::string(c.exiftool) + " " + Quote(dir / "a.jpg")), 0);
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeFile(dir / "a.jpg", &bmp);
    EXPECT_EQ(bmp.GetResolution(), c.res) << c.exiftool;
  }
}

TEST(PngAndTiffDecoders, ResolutionAndPalettes) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 8, 8);
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                    " && pnmtopng -size \"2835 2835 1\" in.ppm > r.png && ppmtopgm in.ppm | pgmtopbm > bw.pbm"
                    " && pnmtotiff -miniswhite bw.pbm > w.tif && pnmtopng bw.pbm > bw.png"
                    " && pnmtotiff -xresolution 150 -yresolution 100 in.ppm > r.tif"),
            0);
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeFile(dir / "r.png", &bmp);
  EXPECT_EQ(bmp.GetResolution(), (PLPoint{72, 72}));
  d.DecodeFile(dir / "r.tif", &bmp);
  EXPECT_EQ(bmp.GetResolution(), (PLPoint{150, 100}));
  d.DecodeFile(dir / "w.tif", &bmp);
  ASSERT_EQ(bmp.GetPixelFormat(), PLPixelFormat::L1);
  EXPECT_EQ(bmp.GetPalette()[0], PLPixel32(255, 255, 255));
  // A 1-bit grey PNG: values 0 and 1 with black and white.
  d.DecodeFile(dir / "bw.png", &bmp);
  EXPECT_EQ(bmp.GetPalette()[0], PLPixel32(0, 0, 0));
  EXPECT_EQ(bmp.GetPalette()[1], PLPixel32(255, 255, 255));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_LE(bmp.GetLineArray()[y][x], 1);
}

TEST(CodecDecoders, DamagedFilesAreRefusedWithTheirCodes) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 64, 48);
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                    " && cjpeg in.ppm > a.jpg && pnmtopng in.ppm > a.png && pnmtotiff in.ppm > a.tif"
                    " && pnmquant 16 in.ppm | ppmtogif > a.gif"),
            0);
  const auto cut = [&](const std::string& name, std::size_t keep) {
    std::vector<unsigned char> b = ReadFileBytes(dir / name);
    b.resize(std::min(b.size(), keep));
    return b;
  };
  // A lossless JPEG (SOF3) header: libjpeg-turbo 2.1 cannot decode the process.
  const std::vector<unsigned char> lossless = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10,
                                               0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01,
                                               0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9};
  // Headers changed by libtiff's tiffset: what libtiff would size its buffers from is refused first.
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                    " && pnmtotiff -truecolor in.ppm > rgb.tif && cp rgb.tif samples.tif && tiffset -s 277 65535 samples.tif"
                    " && cp rgb.tif compression.tif && tiffset -s 259 60000 compression.tif"
                    " && tiffcp -t -w 16 -l 16 rgb.tif tiles.tif && tiffset -s 322 1048576 tiles.tif"
                    " && tiffset -s 323 1048576 tiles.tif"),
            0);
  std::vector<unsigned char> badPng = ReadFileBytes(dir / "a.png");
  badPng[20] ^= 0xFF;  // the header's CRC no longer matches
  CheckRefusals({
      {"lossless jpeg", lossless, 6, "Decoder error: Lossless", true},
      {"jpeg header only", cut("a.jpg", 20), 6, "Decoder error: ", true},
      {"png cut in the header", cut("a.png", 30), 11, "End of file", true},
      {"png cut in the pixels", cut("a.png", 200), 11, "End of file", true},
      {"png bad crc", badPng, 2, "Decoder error: ", true},
      {"tiff header only", cut("a.tif", 8), 1, "Decoder error: ", true},
      {"tiff of 65535 samples per pixel", ReadFileBytes(dir / "samples.tif"), 1, "Decoder error: TIFF subformat not supported.\n"},
      {"tiff tiles of a million pixels square", ReadFileBytes(dir / "tiles.tif"), 2,
       "Decoder error: TIFF strips or tiles do not fit the image.\n"},
      // Not a black picture: the first strip that cannot be read ends the decoding.
      {"tiff of an unknown compression", ReadFileBytes(dir / "compression.tif"), 1,
       "Decoder error: Compression scheme 60000 strip decoding is not implemented", true},
      {"gif header only", cut("a.gif", 13), 11, "End of file", true},
      {"gif cut", cut("a.gif", 100), 11, "End of file", true},
  });
  // A JPEG cut in its pixels decodes what is there, as libjpeg does.
  const std::vector<unsigned char> half = cut("a.jpg", ReadFileBytes(dir / "a.jpg").size() / 2);
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeMemory(half.data(), int(half.size()), &bmp);
  EXPECT_EQ(bmp.GetWidth(), 64);
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A PNG chunk with its length and CRC.
std::vector<unsigned char> PngChunk(const char* type, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> c = {PLBYTE(data.size() >> 24), PLBYTE(data.size() >> 16), PLBYTE(data.size() >> 8),
                                  PLBYTE(data.size())};
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  const uLong crc = crc32(0, c.data() + 4, uInt(c.size() - 4));
  c.insert(c.end(), {PLBYTE(crc >> 24), PLBYTE(crc >> 16), PLBYTE(crc >> 8), PLBYTE(crc)});
  return c;
}

// No side limit of its own: a picture is as large as the bitmap takes.
TEST(PngDecoder, PicturesAreAsLargeAsTheBitmapTakes) {
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; ";
  CheckToolCases({
      {"wide.png", "pbmmake -g 40000 1 | pnmtopng", "pngtopnm $F", PLPixelFormat::L8, 0, 6},
      {"tall.png", "pnmtile 37 40000 in.ppm | pnmtopng -interlace", "pngtopnm $F", PLPixelFormat::R8G8B8, 0, 6},
      // Lines of 8.8 MB, more than any one chunk may claim.
      {"very-wide.png",
       pil + "Image.frombytes('RGBA', (2200000, 1), bytes(range(256)) * 34375).save(sys.stdout.buffer, 'PNG')\"",
       pil + "Image.open(sys.argv[1]).convert('RGB').save(sys.stdout.buffer, 'PPM')\" $F", PLPixelFormat::A8R8G8B8, 0, 6},
  });
  // A header of 100,000 x 100,000 RGBA pixels: the bitmap's limit refuses it before libpng makes its rows.
  std::vector<unsigned char> huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::vector<unsigned char> ihdr = PngChunk("IHDR", {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0});
  const std::vector<unsigned char> idat = PngChunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
  huge.insert(huge.end(), ihdr.begin(), ihdr.end());
  huge.insert(huge.end(), idat.begin(), idat.end());
  const long before = PeakKilobytes();
  CheckRefusals({{"100000 x 100000", huge, 9, "Bitmap size too large"}});
  EXPECT_LT(PeakKilobytes() - before, 64 * 1024);
}

// A 44-byte file whose ancillary chunk claims 2 GB: libpng would clear a
// buffer of that size before finding the data missing.
TEST(PngDecoder, AChunkClaimingTwoGigabytesIsRefusedWithoutMakingRoomForIt) {
  TempFolder dir;
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) + " && pbmmake 1 1 | pnmtopng > one.png"), 0);
  std::vector<unsigned char> png = ReadFileBytes(dir / "one.png");
  ASSERT_GT(png.size(), 33u);
  png.resize(33);  // the signature and the header chunk
  for (const char* type : {"tEXt", "zTXt", "iCCP", "prVt"}) {
    SCOPED_TRACE(type);
    std::vector<unsigned char> file = png;
    file.insert(file.end(), {0x7F, 0xFF, 0xFF, 0xFF});
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), {'a', 'b', 'c'});
    ASSERT_EQ(file.size(), 44u);
    const long before = PeakKilobytes();
    CheckRefusals({{type, file, 11, "End of file", true}});
    EXPECT_LT(PeakKilobytes() - before, 256 * 1024);
  }
}

}  // namespace
