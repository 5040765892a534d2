#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLBmpEncoder.h"
#include "imaging/PLDIBSection.h"
#include "imaging/PLJPEGDecoder.h"
#include "imaging/PLJPEGEncoder.h"
#include "imaging/PLPNGEncoder.h"
#include "imaging/PLTIFFEncoder.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/FullDisk.h"

// libpng's constructors of the write and info structures, made to fail on
// request as they fail when memory runs out; otherwise libpng's own.
namespace {
bool g_pngWriteStructFails = false;
bool g_pngInfoStructFails = false;

template <class Fn>
Fn LibpngFunction(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" png_structp png_create_write_struct(png_const_charp version, png_voidp errorPtr, png_error_ptr errorFn,
                                               png_error_ptr warnFn) {
  using Fn = png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr);
  static const Fn real = LibpngFunction<Fn>("png_create_write_struct");
  return g_pngWriteStructFails ? nullptr : real(version, errorPtr, errorFn, warnFn);
}

extern "C" png_infop png_create_info_struct(png_const_structrp png) {
  using Fn = png_infop (*)(png_const_structrp);
  static const Fn real = LibpngFunction<Fn>("png_create_info_struct");
  return g_pngInfoStructFails ? nullptr : real(png);
}

namespace {

// The test picture in a format, with alpha rising from left to right.
void TestPicture(const TempFolder& dir, const PLPixelFormat& pf, PLBmp* out) {
  WriteTestPpm(dir / "src.ppm", 37, 23);
  PnmImage src;
  ASSERT_TRUE(ParsePnm(ReadFileBytes(dir / "src.ppm"), &src));
  PLAnyBmp rgb;
  rgb.Create(37, 23, PLPixelFormat::A8R8G8B8);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      PLPixel32 p = src.at(x, y);
      p.a = PLBYTE(x * 7);
      rgb.GetLineArray32()[y][x] = p;
    }
  out->CopyInFormat(rgb, pf);
  out->SetResolution(PLPoint{150, 150});
}

std::string Info(const std::string& command) {
  std::string out;
  RunTool(command, &out);
  return out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PngEncoder, WritesWhatLibpngAndNetpbmReadBack) {
  TempFolder dir;
  struct Case {
    const char* name;
    PLPixelFormat format;
    const char* pngcheck;  // pngcheck's description of the header
  } cases[] = {
      {"rgb", PLPixelFormat::X8B8G8R8, "24-bit RGB"},
      {"rgba", PLPixelFormat::A8R8G8B8, "32-bit RGB+alpha"},
      {"bgr24", PLPixelFormat::B8G8R8, "24-bit RGB"},
      {"palette", PLPixelFormat::I8, "8-bit palette"},
      {"bw", PLPixelFormat::L1, "1-bit grayscale"},
      {"rgb565", PLPixelFormat::B5G6R5, "24-bit RGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLDIBSection bmp;
    if (c.format == PLPixelFormat::B5G6R5) {
      PLAnyBmp any;
      TestPicture(dir, c.format, &any);
      const std::string path = dir / (std::string(c.name) + ".png");
      PLPNGEncoder().EncodeFile(path, &any);
      EXPECT_TRUE(Contains(Info("pngcheck -v " + Quote(path)), c.pngcheck));
      continue;
    }
    TestPicture(dir, c.format, &bmp);
    const std::string path = dir / (std::string(c.name) + ".png");
    PLPNGEncoder encoder;
    encoder.SetCompressionLevel(3);
    encoder.EncodeFile(path, &bmp);
    const std::string check = Info("pngcheck -v " + Quote(path));
    EXPECT_TRUE(Contains(check, "No errors detected")) << check;
    EXPECT_TRUE(Contains(check, c.pngcheck)) << check;
    PnmImage back;
    ASSERT_TRUE(ToolPnm("pngtopnm " + Quote(path), &back));
    EXPECT_TRUE(SamePixels(bmp, back));
    // 150 dpi as pixels per metre, truncated.
    EXPECT_EQ(Info("exiftool -s3 -PixelsPerUnitX -PixelUnits " + Quote(path)), "5905\nmeters\n");
    if (c.format == PLPixelFormat::A8R8G8B8) {
      PnmImage alpha;
      ASSERT_TRUE(ToolPnm("pngtopam -alphapam " + Quote(path), &alpha));
      EXPECT_EQ(alpha.at(10, 5).a, 70);
    }
  }
}

TEST(TiffEncoder, WritesWhatLibtiffAndNetpbmReadBack) {
  TempFolder dir;
  struct Case {
    const char* name;
    PLPixelFormat format;
    std::vector<std::string> fields;  // lines of tiffinfo's report
  } cases[] = {
      {"rgb", PLPixelFormat::X8B8G8R8, {"Samples/Pixel: 3", "Photometric Interpretation: RGB color", "PackBits"}},
      {"rgba", PLPixelFormat::A8R8G8B8,
       {"Samples/Pixel: 4", "Extra Samples: 1<assoc-alpha>", "Photometric Interpretation: RGB color"}},
      {"bgr24", PLPixelFormat::B8G8R8, {"Samples/Pixel: 3", "Photometric Interpretation: RGB color"}},
      {"palette", PLPixelFormat::I8, {"Samples/Pixel: 1", "palette color", "Color Map: (present)"}},
      {"bw", PLPixelFormat::L1, {"Bits/Sample: 1", "min-is-white"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLDIBSection bmp;
    TestPicture(dir, c.format, &bmp);
    const std::string path = dir / (std::string(c.name) + ".tif");
    PLTIFFEncoder().EncodeFile(path, &bmp);
    const std::string info = Info("tiffinfo " + Quote(path));
    for (const std::string& field : c.fields) EXPECT_TRUE(Contains(info, field)) << field << "\n" << info;
    EXPECT_TRUE(Contains(info, "Resolution: 150, 150 pixels/inch")) << info;
    EXPECT_EQ(RunTool("tiffcp " + Quote(path) + " " + Quote(dir / "copy.tif")), 0);
    PnmImage back;
    ASSERT_TRUE(ToolPnm(c.format == PLPixelFormat::A8R8G8B8 ? std::string(kConvert) + " " + Quote(path) + " -alpha off ppm:-"
                                                            : "tifftopnm " + Quote(path),
                        &back));
    // Associated alpha: ImageMagick divides the colours by alpha again.
    EXPECT_TRUE(SamePixels(bmp, back, c.format == PLPixelFormat::A8R8G8B8 ? 255 : 0));
  }
  // A 1-bit bitmap whose palette is black then white is min-is-black.
  PLAnyBmp bw;
  bw.Create(9, 2, PLPixelFormat::L1);
  bw.SetPaletteEntry(0, 0, 0, 0, 255);
  bw.SetPaletteEntry(1, 255, 255, 255, 255);
  PLTIFFEncoder().EncodeFile(dir / "black.tif", &bw);
  EXPECT_TRUE(Contains(Info("tiffinfo " + Quote(dir / "black.tif")), "min-is-black"));
}

TEST(JpegEncoder, WritesWhatDjpegAndExiftoolReadBack) {
  TempFolder dir;
  PLDIBSection bmp;
  TestPicture(dir, PLPixelFormat::X8B8G8R8, &bmp);
  const std::string path = dir / "out.jpg";
  PLJPEGEncoder encoder;
  encoder.SetQuality(95);
  encoder.SetOptimizeCoding(true);
  encoder.SetDensity(72, 72);
  encoder.EncodeFile(path, &bmp);
  // libjpeg's own command-line encoder with the same settings makes the same picture.
  const std::string cjpeg = "cjpeg -quality 95 -optimize -dct float ";
  PnmImage theirs;
  ASSERT_TRUE(ToolPnm(cjpeg + Quote(dir / "src.ppm") + " | djpeg -pnm", &theirs));
  PnmImage back;
  ASSERT_TRUE(ToolPnm("djpeg -pnm " + Quote(path), &back));
  PLAnyBmp theirsBmp;
  theirsBmp.Create(theirs.width, theirs.height, PLPixelFormat::X8B8G8R8);
  for (int y = 0; y < theirs.height; ++y)
    for (int x = 0; x < theirs.width; ++x) theirsBmp.GetLineArray32()[y][x] = theirs.at(x, y);
  EXPECT_TRUE(SamePixels(theirsBmp, back, 1));
  // Our decoder reads it as djpeg does.
  PnmImage exact;
  ASSERT_TRUE(ToolPnm("djpeg -dct float -nosmooth -pnm " + Quote(path), &exact));
  PLAnyPicDecoder d;
  PLAnyBmp decoded;
  d.DecodeFile(path, &decoded);
  EXPECT_TRUE(SamePixels(decoded, exact, 1));
  EXPECT_EQ(decoded.GetResolution(), (PLPoint{72, 72}));
  EXPECT_EQ(Info("exiftool -s3 -JFIF:ResolutionUnit -JFIF:XResolution " + Quote(path)), "inches\n72\n");
  // Without a density setting the bitmap's resolution is kept, in dots per inch.
  PLJPEGEncoder().EncodeFile(dir / "res.jpg", &bmp);
  EXPECT_EQ(Info("exiftool -s3 -JFIF:ResolutionUnit -JFIF:XResolution " + Quote(dir / "res.jpg")), "inches\n150\n");
  // Other depths are converted first.
  PLAnyBmp palette;
  TestPicture(dir, PLPixelFormat::I8, &palette);
  PLJPEGEncoder().EncodeFile(dir / "pal.jpg", &palette);
  PLBmpEncoder().EncodeFile(dir / "pal.bmp", &palette);
  ASSERT_TRUE(ToolPnm("bmptopnm " + Quote(dir / "pal.bmp") + " | cjpeg -dct float | djpeg -pnm", &theirs));
  ASSERT_TRUE(ToolPnm("djpeg -pnm " + Quote(dir / "pal.jpg"), &back));
  for (int y = 0; y < theirs.height; ++y)
    for (int x = 0; x < theirs.width; ++x) theirsBmp.GetLineArray32()[y][x] = theirs.at(x, y);
  EXPECT_TRUE(SamePixels(theirsBmp, back, 1));
}

// exiftool puts the XMP segment after the EXIF one: the last APP1 marker is not EXIF.
TEST(JpegEncoder, AnAttachedExifBlockIsWrittenAsItWasReadWithTheOtherSegments) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 16, 16);
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                    " && cjpeg in.ppm > cam.jpg && exiftool -q -overwrite_original -Make=Canon -Model='EOS 5' "
                    "-FNumber=2.8 -ExposureTime=1/250 -Artist='Nobody' -XMP-dc:Title='Storm' cam.jpg"),
            0);
  PLJPEGDecoder decoder;
  ASSERT_NO_THROW(decoder.OpenFile(dir / "cam.jpg"));
  EXPECT_EQ(decoder.GetExifData()->GetValueText("Main.Make"), "Canon");
  auto exif = std::make_unique<PLExifReader>(*decoder.GetExifData());
  decoder.Close();
  PLAnyBmp bmp;
  bmp.Create(16, 16, PLPixelFormat::X8B8G8R8);
  PLJPEGEncoder encoder;
  encoder.SetExifData(std::move(exif));
  encoder.EncodeFile(dir / "out.jpg", &bmp);
  EXPECT_EQ(Info("exiftool -s3 -Make -Model -FNumber -ExposureTime -Artist -XMP-dc:Title " + Quote(dir / "out.jpg")),
            "Canon\nEOS 5\n2.8\n1/250\nNobody\nStorm\n");
}

TEST(Encoders, FailuresAreErrorsNeverShortFiles) {
  TempFolder dir;
  PLAnyBmp big;
  big.Create(600, 400, PLPixelFormat::X8B8G8R8);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) big.GetLineArray32()[y][x] = PLPixel32(PLBYTE(x * y), PLBYTE(x), PLBYTE(y));
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<PLPicEncoder>()>>> encoders = {
      {"bmp", [] { return std::make_unique<PLBmpEncoder>(); }},
      {"png", [] { return std::make_unique<PLPNGEncoder>(); }},
      {"tiff", [] { return std::make_unique<PLTIFFEncoder>(); }},
      {"jpeg", [] { return std::make_unique<PLJPEGEncoder>(); }},
  };
  for (const auto& [name, make] : encoders) {
    SCOPED_TRACE(name);
    // A full disk.
    try {
      make()->EncodeFile("/dev/full", &big);
      ADD_FAILURE() << "written";
    } catch (const PLTextException& e) {
      EXPECT_EQ(e.GetCode(), 6) << e.GetText();
    }
    // A folder that does not exist.
    try {
      make()->EncodeFile(dir / "none/x", &big);
      ADD_FAILURE() << "written";
    } catch (const PLTextException& e) {
      EXPECT_EQ(e.GetCode(), -1);
      EXPECT_EQ(std::string(e.GetText()), "Encoder error: Opening " + (dir / "none/x") + " failed: No such file or directory\n");
    }
    // A memory sink too small: its overflow comes through the codec library.
    std::vector<PLBYTE> buffer(100);
    PLDataSink sink;
    sink.Open("small", buffer.data(), int(buffer.size()));
    try {
      make()->EncodeToSink(&big, &sink);
      ADD_FAILURE() << "written";
    } catch (const PLTextException& e) {
      EXPECT_TRUE(e.GetCode() == 11 || e.GetCode() == 6) << e.GetText();
    }
    // The same encoder works again afterwards.
    std::unique_ptr<PLPicEncoder> encoder = make();
    try {
      encoder->EncodeFile("/dev/full", &big);
    } catch (const PLTextException&) {
    }
    encoder->EncodeFile(dir / (std::string("again.") + name), &big);
    PLAnyPicDecoder d;
    PLAnyBmp back;
    d.DecodeFile(dir / (std::string("again.") + name), &back);
    EXPECT_EQ(back.GetWidth(), 600);
  }
}

// libpng without memory for its structures: the save fails and the file
// that was there stays as it was.
TEST(PngEncoder, WithoutLibpngsStructuresTheSaveFailsOutOfMemoryAndKeepsTheOldFile) {
  TempFolder dir;
  PLAnyBmp bmp;
  TestPicture(dir, PLPixelFormat::X8B8G8R8, &bmp);
  const std::string path = dir / "picture.png";
  PLPNGEncoder().EncodeFile(path, &bmp);
  const std::vector<unsigned char> old = ReadFileBytes(path);
  ASSERT_GT(old.size(), 100u);
  for (bool* fails : {&g_pngWriteStructFails, &g_pngInfoStructFails}) {
    SCOPED_TRACE(fails == &g_pngWriteStructFails ? "write structure" : "info structure");
    *fails = true;
    for (const std::string& target : {path, dir / "new.png"}) {
      try {
        PLPNGEncoder().EncodeFile(target, &bmp);
        ADD_FAILURE() << target << " written";
      } catch (const PLTextException& e) {
        EXPECT_EQ(e.GetCode(), 10);
        EXPECT_STREQ(e.GetText(), "Encoder error: Out of memory\n");
      }
    }
    *fails = false;
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.png"));
  }
  // libpng has its memory again.
  PLPNGEncoder().EncodeFile(dir / "new.png", &bmp);
  PLAnyPicDecoder d;
  PLAnyBmp back;
  d.DecodeFile(dir / "new.png", &back);
  EXPECT_EQ(back.GetWidth(), 37);
}

// Saving over a picture file: a full disk or a kill in the middle of the save
// leaves the old file as it was; the next save takes no leftover with it.
TEST(Encoders, SavingOverAFileKeepsTheOldOneUntilTheNewOneIsComplete) {
  TempFolder dir;
  PLAnyBmp small, noise;
  small.Create(8, 8, PLPixelFormat::X8B8G8R8);
  noise.Create(600, 400, PLPixelFormat::X8B8G8R8);
  std::uint32_t r = 1;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      r ^= r << 13, r ^= r >> 17, r ^= r << 5;  // incompressible, so that every format grows large
      noise.GetLineArray32()[y][x] = PLPixel32(PLBYTE(r), PLBYTE(r >> 8), PLBYTE(r >> 16));
    }
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<PLPicEncoder>()>>> encoders = {
      {"bmp", [] { return std::make_unique<PLBmpEncoder>(); }},
      {"png", [] { return std::make_unique<PLPNGEncoder>(); }},
      {"tiff", [] { return std::make_unique<PLTIFFEncoder>(); }},
      {"jpeg", [] { return std::make_unique<PLJPEGEncoder>(); }},
  };
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };
  for (const auto& [name, make] : encoders) {
    SCOPED_TRACE(name);
    const std::string path = dir / (std::string("picture.") + name);
    make()->EncodeFile(path, &small);
    const std::vector<unsigned char> old = ReadFileBytes(path);
    {
      FullDisk full(64 * 1024);
      EXPECT_THROW(make()->EncodeFile(path, &noise), PLTextException);
    }
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(entries(), 1);

    // Killed half-way through.
    struct KillHalfWay : PLIProgressNotification {
      void OnProgress(double done) override {
        if (done >= 0.5) raise(SIGKILL);
      }
    } killer;
    std::unique_ptr<PLPicEncoder> encoder = make();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      encoder->EncodeFile(path, &noise, &killer);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadFileBytes(path), old);

    make()->EncodeFile(path, &noise);
    EXPECT_EQ(entries(), 1);
    std::filesystem::remove(path);
  }
}

}  // namespace
