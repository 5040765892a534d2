/*
 * Checks how PLAnyPicDecoder picks a format and reports refusals. Detection looks at the first
 * bytes, except that .wmf in the file name wins over the contents; the bitmap is then filled and,
 * if a wider layout is requested, converted. Failures arrive as PLTextException with a code and a
 * text, which DecodeFailure turns into a value to compare. One decoder serves several files in a
 * row, so a failure must leave nothing open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLBmpEncoder.h"
#include "imaging/PLWinBmp.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/platform/TempFolder.h"

namespace {

// Pads with 0x20 up to size; a size smaller than the list cuts nothing, since the larger of the
// two is taken.
std::vector<PLBYTE> Bytes(std::initializer_list<int> first, std::size_t size = 0) {
  std::vector<PLBYTE> v(std::max(size, first.size()), 0x20);
  std::size_t i = 0;
  for (int b : first) v[i++] = PLBYTE(b);
  return v;
}

TEST(FormatDetection, FirstBytesPickTheType) {
  std::vector<PLBYTE> pict(600, 0);
  pict[522] = 0x00, pict[523] = 0x11, pict[524] = 0x02, pict[525] = 0xFF;
  std::vector<PLBYTE> pict1(541, 0);
  pict1[522] = 0x11, pict1[523] = 0x01, pict1[524] = 0x01, pict1[525] = 0x00;
  // Same leading bytes as the accepted version 2 sample, cut to 540; the 541-byte sample above is
  // still recognised.
  std::vector<PLBYTE> shortPict(pict.begin(), pict.begin() + 540);
  std::vector<PLBYTE> tga(18, 0);
  tga[2] = 2, tga[16] = 24;
  std::vector<PLBYTE> eps = Bytes({0xC5, 0xD0, 0xD3, 0xC6}, 30);
  eps[20] = 30, eps[24] = 5;
  std::vector<PLBYTE> epsNoTiff = Bytes({0xC5, 0xD0, 0xD3, 0xC6}, 30);
  epsNoTiff[20] = 30;
  // The sole difference from eps is that bytes 24 to 27 are zero here, and the expected type drops
  // from 7 to 0.
  std::fill(epsNoTiff.begin() + 24, epsNoTiff.begin() + 28, 0);
  struct Case {
    const char* what;
    std::vector<PLBYTE> bytes;
    int type;
  } cases[] = {
      {"BM", Bytes({'B', 'M'}), 1},
      {"BA", Bytes({'B', 'A'}), 1},
      {"IC", Bytes({'I', 'C'}), 1},
      {"CP", Bytes({'C', 'P'}), 1},
      {"CI", Bytes({'C', 'I'}), 1},
      {"BN", Bytes({'B', 'N'}), 0},
      {"PICT v2", pict, 2},
      {"PICT v1", pict1, 2},
      {"PICT of 540 bytes", shortPict, 0},
      {"TGA", tga, 3},
      {"TIFF II", Bytes({0x49, 0x49, 0x2A, 0x00}), 4},
      {"TIFF MM", Bytes({0x4D, 0x4D, 0x00, 0x2A}), 4},
      {"JPEG", Bytes({0xFF, 0xD8, 0xFF}), 5},
      {"JPEG cut", Bytes({0xFF, 0xD8}), 0},
      {"PNG", Bytes({0x89, 'P', 'N', 'G'}), 6},
      {"EPS with TIFF", eps, 7},
      {"EPS without TIFF", epsNoTiff, 0},
      {"PCX", Bytes({0x0A, 5, 1}), 10},
      {"PGM", Bytes({'P', '5'}), 11},
      {"PGM plain", Bytes({'P', '2'}), 11},
      {"GIF", Bytes({'G', 'I', 'F', '8', '9', 'a'}), 12},
      {"PPM", Bytes({'P', '6'}), 13},
      {"PPM plain", Bytes({'P', '3'}), 13},
      {"PSD", Bytes({'8', 'B', 'P', 'S'}), 14},
      {"SGI", Bytes({0x01, 0xDA}), 15},
      {"IFF", Bytes({'F', 'O', 'R', 'M'}), 16},
      {"nothing", Bytes({'x', 'y', 'z'}), 0},
      {"empty", {}, 0},
  };
  // The empty case passes length 0 with a pointer that may be null, so detection must look at the
  // length before the bytes.
  for (const Case& c : cases) EXPECT_EQ(PLAnyPicDecoder::DetectFileType(c.bytes.data(), int(c.bytes.size())), c.type) << c.what;
}

// Code 0 with an empty text stands for a decode that threw nothing.
struct Failure {
  int code;
  std::string text;
};

Failure DecodeFailure(PLPicDecoder& d, const std::string& path, const PLPixelFormat& pf = PLPixelFormat::DONTCARE) {
  PLAnyBmp bmp;
  try {
    d.DecodeFile(path, &bmp, pf);
  } catch (const PLTextException& e) {
    return {e.GetCode(), e.GetText()};
  }
  return {0, ""};
}

// Writes a 9 x 5 bitmap file under whatever name is given, so the name can contradict the
// contents. The unequal sides let later checks tell width from height.
std::string SmallBmp(const TempFolder& dir, const std::string& name, const PLPixelFormat& pf) {
  PLAnyBmp bmp;
  bmp.Create(9, 5, pf);
  const std::string path = dir / name;
  PLBmpEncoder().EncodeFile(path, &bmp);
  return path;
}

TEST(AnyPicDecoder, RefusalsCarryTheirCodesAndLeaveTheDecoderClosed) {
  TempFolder dir;
  WriteFileBytes(dir / "form.iff", {'F', 'O', 'R', 'M', 0, 0, 0, 4});
  WriteFileBytes(dir / "junk.bin", {'x', 'y', 'z', 'z', 'y'});
  WriteFileBytes(dir / "empty.bin", {});
  WriteFileBytes(dir / "chart.wmf.png", {0x89, 'P', 'N', 'G'});
  // Shared by the cases, so state left by one refusal would disturb the next.
  PLAnyPicDecoder d;
  struct Case {
    std::string path;
    int code;
    std::string text;
  } cases[] = {
      {dir / "form.iff", 12, "Decoder error: Library not compiled for this file type.\n"},
      {dir / "junk.bin", 8, "Decoder error: Unknown file type.\n"},
      {dir / "empty.bin", 8, "Decoder error: Unknown file type.\n"},
      {dir / "missing.bmp", 4, "Decoder error: Opening " + (dir / "missing.bmp") + " failed\n"},
      // The name decides for metafiles, anywhere in it: PNG bytes are no Windows metafile.
      {dir / "chart.wmf.png", 6, "Decoder error: Windows Metafile functions failed to load this image.\n"},
  };
  for (const Case& c : cases) {
    const Failure f = DecodeFailure(d, c.path);
    EXPECT_EQ(f.code, c.code) << c.path;
    EXPECT_EQ(f.text, c.text) << c.path;
    EXPECT_EQ(d.GetDataSource(), nullptr);
  }
  // The format of the last attempt stays readable after the failure, with the data source already
  // gone.
  EXPECT_EQ(d.GetFileFormat(), PLAnyPicDecoder::PL_FT_WMF);
  // The same decoder reads the next file at once.
  PLAnyBmp bmp;
  d.DecodeFile(SmallBmp(dir, "ok.bmp", PLPixelFormat::I8), &bmp);
  EXPECT_EQ(bmp.GetWidth(), 9);
}

TEST(AnyPicDecoder, ContentDecidesWhateverTheExtension) {
  TempFolder dir;
  const std::string bmpPath = SmallBmp(dir, "picture.png", PLPixelFormat::I8);
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeFile(bmpPath, &bmp);
  EXPECT_EQ(d.GetFileFormat(), PLAnyPicDecoder::PL_FT_WINBMP);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::I8);
}

TEST(AnyPicDecoder, RequestedFormatsConvertUpwardOnly) {
  TempFolder dir;
  const std::string grey = SmallBmp(dir, "grey.bmp", PLPixelFormat::I8);  // decodes as I8
  const std::string rgb = SmallBmp(dir, "rgb.bmp", PLPixelFormat::X8B8G8R8);  // decodes as X8B8G8R8
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeFile(grey, &bmp, PLPixelFormat::X8B8G8R8);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::X8B8G8R8);
  // Both layouts have 32 bits, but a request that differs in layout alone is refused just like one
  // for fewer bits.
  const Failure same = DecodeFailure(d, rgb, PLPixelFormat::X8R8G8B8);
  EXPECT_EQ(same.code, 6);
  EXPECT_EQ(same.text, "Image bit depth doesn't match request");
  EXPECT_EQ(DecodeFailure(d, rgb, PLPixelFormat::I8).code, 6);
  d.DecodeFile(rgb, &bmp, PLPixelFormat::X8B8G8R8);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::X8B8G8R8);
  PLWinBmp win;
  // The target names its own 32-bit layout, and it is the one this decoder converts to.
  d.DecodeFile(grey, &win, win.PixelLayoutForBitCount(32));
  EXPECT_EQ(win.GetPixelFormat(), PLPixelFormat::X8B8G8R8);
}

TEST(AnyPicDecoder, MemoryResourcesAndOtherEntryPoints) {
  TempFolder dir;
  // The name doubles as resource 7 of this folder, so the same bytes serve the memory and the
  // resource checks.
  const std::string path = SmallBmp(dir, "7.rcdata", PLPixelFormat::I8);
  const std::vector<unsigned char> bytes = ReadFileBytes(path);
  PLAnyPicDecoder d;
  PLAnyBmp bmp;
  d.DecodeMemory(bytes.data(), int(bytes.size()), &bmp);
  EXPECT_EQ(bmp.GetHeight(), 5);
  d.DecodeResource(dir.path().c_str(), 7, &bmp);
  EXPECT_EQ(bmp.GetHeight(), 5);
  try {
    d.DecodeResource(dir.path().c_str(), 8, &bmp);
    FAIL();
  } catch (const PLTextException& e) {
    EXPECT_EQ(e.GetCode(), 4);
    EXPECT_STREQ(e.GetText(), "Decoder error: Opening resource 8 failed\n");
  }
  try {
    d.DecodeURL("http://example.org/x.png", &bmp);
    FAIL();
  } catch (const PLTextException& e) {
    // Code 12 is also what an unsupported file type gives above.
    EXPECT_EQ(e.GetCode(), 12);
  }
  try {
    d.DecodeFileW(L"/tmp/x.bmp", &bmp);
    FAIL();
  } catch (const PLTextException& e) {
    // The wide name is refused with -1, not the 4 of a missing file, and appears narrowed in the
    // text.
    EXPECT_EQ(e.GetCode(), -1);
    EXPECT_STREQ(e.GetText(), "Decoder error: Opening /tmp/x.bmp failed\n");
  }
}

}  // namespace
