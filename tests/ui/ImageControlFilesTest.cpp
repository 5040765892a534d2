/*
 * Checks resizing, saving and loading of the image held by CImageControl. Each test creates a
 * ControlHost, works through its control and reads pixels back from the image's rows or from the
 * rendered widget. Saved files are decoded by command line tools into PPM data and compared with
 * the control's own pixels, so an encoder is not judged by its own reader. The file tests
 * therefore need netpbm, ImageMagick, exiftool and pngcheck to be installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "UiTestSupport.h"
#include "tests/ingest/ScanTestSupport.h"

TEST(ImageControlResize, APaletteImageKeepsItsDepthAndAPalette) {
  ControlHost host(300, 300, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(40, 20, 8, RGB(90, 90, 90), true, false));
  ASSERT_TRUE(c->ResizeImage(80, 10));
  PLDIBSection* bmp = c->GetImage();
  EXPECT_EQ(bmp->GetWidth(), 80);
  EXPECT_EQ(bmp->GetHeight(), 10);
  EXPECT_EQ(bmp->GetBitsPerPixel(), 8);
  // Stops here if there is no palette, since the next step indexes it.
  ASSERT_NE(bmp->GetPalette(), nullptr);
  // A flat grey stays that grey through the palette.
  const PLPixel32 e = bmp->GetPalette()[bmp->GetLineArray()[5][40]];
  EXPECT_NEAR(e.r, 90, 4);
  EXPECT_NEAR(e.g, 90, 4);
  EXPECT_EQ(c->GetImageSize().cx, 80);
  // The overlay frame and the zoomed rectangle have to follow the new size, or overlays would
  // still be laid out for 40 x 20.
  EXPECT_EQ(c->GetOverlayFrameSize().cx, 80);
  EXPECT_EQ(c->GetZoomedRect().right, 80);
}

TEST(ImageControlResize, ThirtyTwoBitImagesAreResampledBilinearly) {
  ControlHost host(300, 300, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(2, 1, 32, 0, true, false));
  PLBYTE* row = c->GetImage()->GetLineArray()[0];
  // At 4 bytes per pixel, bytes 4 to 6 are the colours of the second pixel; the first keeps the 0
  // it was created with.
  row[4] = row[5] = row[6] = 200;  // right pixel light
  ASSERT_TRUE(c->ResizeImage(8, 1));
  // Fetched again, because resizing can replace the rows and leave the old pointer dangling.
  row = c->GetImage()->GetLineArray()[0];
  EXPECT_EQ(c->GetImage()->GetBitsPerPixel(), 32);
  // From dark on the left to light on the right, through values in between.
  EXPECT_LT(row[0], 50);
  EXPECT_GT(row[4 * 7], 150);
  int between = 0;
  for (int x = 1; x < 8; ++x) {
    EXPECT_GE(row[4 * x], row[4 * (x - 1)]);
    // Counts pixels that are neither 0 nor 200. Repeating the nearest pixel would give none, so at
    // least two prove blending.
    between += row[4 * x] > 0 && row[4 * x] < 200;
  }
  EXPECT_GE(between, 2);
}

TEST(ImageControlResize, AnEmptySizeFailsAndKeepsTheImage) {
  ControlHost host(300, 300, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(30, 20, 24, RGB(1, 2, 3), true, false));
  EXPECT_FALSE(c->ResizeImage(0, 10));
  EXPECT_FALSE(c->ResizeImage(10, -1));
  EXPECT_EQ(c->GetImageSize().cx, 30);
  EXPECT_EQ(c->GetImageSize().cy, 20);
  c->ClearImage();
  // With the image cleared, even a valid size fails.
  EXPECT_FALSE(c->ResizeImage(10, 10));
}

TEST(ImageControlResize, ToFitScalesToTheViewKeepingTheAspect) {
  struct Case {
    int w, h, fitW, fitH;
  };
  // The smaller of the two ratios wins, for enlarging as for shrinking: 100 x 50 in a 300 x 300
  // view scales by min(3, 6) = 3 to 300 x 150, and 600 x 1200 by min(0.5, 0.25) to 150 x 300.
  for (const Case k : {Case{100, 50, 300, 150}, Case{600, 1200, 150, 300}, Case{300, 300, 300, 300}}) {
    ControlHost host(300, 300, false);
    CImageControl* c = host.control;
    ASSERT_TRUE(c->CreateImage(k.w, k.h, 24, 0, true, false));
    ASSERT_TRUE(c->ResizeImageToFit());
    EXPECT_EQ(c->GetImageSize().cx, k.fitW);
    EXPECT_EQ(c->GetImageSize().cy, k.fitH);
  }
}

namespace {

// Returns what the command wrote to standard output, binary data included, or an empty string if
// it could not be started. The exit status is not passed on, so callers judge a run by its output.
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// A binary PPM as netpbm writes it: width, height and the RGB bytes.
struct Ppm {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};
// Returns an empty Ppm with width 0 when the header or the data length does not fit, so a failed
// tool shows up in the caller's width check.
Ppm ReadPpm(const std::string& bytes) {
  Ppm p;
  int maxval = 0, consumed = 0;
  // %n stores how many characters were read but is not counted in the result, hence 3 and not 4.
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &consumed) != 3) return Ppm();
  // The extra 1 skips the single whitespace character that ends a PPM header; the pixel bytes
  // start right after it.
  p.rgb.assign(bytes.begin() + consumed + 1, bytes.end());
  if (p.rgb.size() != std::size_t(p.width) * p.height * 3) return Ppm();
  return p;
}

// A 24-bit image with smooth colours (JPEG keeps them close).
void FillSmooth(PLBmp* bmp) {
  PLBYTE** lines = bmp->GetLineArray();
  for (int y = 0; y < bmp->GetHeight(); ++y)
    for (int x = 0; x < bmp->GetWidth(); ++x) {
      // At the 40 x 30 used here blue reaches 4 * 29 = 116 and red 5 * 39 = 195, so no value wraps
      // past 255 into a hard edge that JPEG would blur.
      lines[y][3 * x] = PLBYTE(4 * y);        // blue
      lines[y][3 * x + 1] = PLBYTE(100);      // green
      lines[y][3 * x + 2] = PLBYTE(5 * x);    // red
    }
}

}  // namespace

// Each format is read back by netpbm, which nobody here wrote.
TEST(ImageControlFiles, SavedImagesReadBackInTheirFormats) {
  struct Case {
    int format;
    const char* name;
    const char* reader;
    int tolerance;
  };
  // The three lossless formats must match exactly; JPEG may be off by up to 12 in a channel.
  const Case cases[] = {{0, "a.bmp", "bmptopnm", 0},
                        {1, "a.tif", "tifftopnm", 0},
                        {2, "a.jpg", "jpegtopnm", 12},
                        {3, "a.png", "pngtopnm", 0}};
  TempFolder folder;
  ControlHost host(100, 100, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(40, 30, 24, 0, true, false));
  FillSmooth(c->GetImage());
  for (const Case& k : cases) {
    const std::string path = folder.File(k.name);
    ASSERT_TRUE(c->SaveImage(path, k.format, 90, nullptr)) << k.name << ": " << c->GetLastError();
    // The tool's messages are discarded, so that only the PPM reaches ReadPpm.
    const Ppm ppm = ReadPpm(RunTool(std::string(k.reader) + " '" + path + "' 2>/dev/null"));
    ASSERT_EQ(ppm.width, 40) << k.name;
    ASSERT_EQ(ppm.height, 30) << k.name;
    int worst = 0;
    PLBYTE** lines = c->GetImage()->GetLineArray();
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          // Image rows are stored blue, green, red and a PPM red, green, blue: for ch 0 this reads
          // byte 3 * x + 2, the red one.
          const int want = lines[y][3 * x + 2 - ch];
          worst = std::max(worst, std::abs(int(ppm.rgb[(y * 40 + x) * 3 + ch]) - want));
        }
    EXPECT_LE(worst, k.tolerance) << k.name;
  }
  // JPEG at 72 dots per inch; PNG passes pngcheck.
  EXPECT_NE(RunTool("exiftool -s3 -XResolution '" + folder.File("a.jpg") + "'").find("72"), std::string::npos);
  EXPECT_NE(RunTool("pngcheck '" + folder.File("a.png") + "'").find("OK"), std::string::npos);
  // Another format number writes nothing.
  EXPECT_FALSE(c->SaveImage(folder.File("a.xyz"), 4, 90, nullptr));
  // The refusal must come before the file is created, or an empty file would be left behind.
  EXPECT_FALSE(std::filesystem::exists(folder.File("a.xyz")));
  EXPECT_FALSE(c->SaveImage(folder.File("b.bmp"), -1, 90, nullptr));
  // An unwritable path fails with the encoder's message.
  EXPECT_FALSE(c->SaveImage("/nonexistent/folder/a.bmp", 0, 90, nullptr));
  EXPECT_FALSE(c->GetLastError().empty());
}

TEST(ImageControlFiles, APaletteFileLoadsAtItsOwnDepthOrTheOneAskedFor) {
  TempFolder folder;
  const std::string path = folder.File("grey.bmp");
  RunTool("/usr/bin/convert -size 32x16 gradient:black-white -type Palette BMP3:'" + path + "'");
  // For a grey picture bmptopnm can write a PGM, which ReadPpm refuses; ppmtoppm turns it into a
  // PPM.
  const Ppm raw = ReadPpm(RunTool("bmptopnm '" + path + "' 2>/dev/null | ppmtoppm 2>/dev/null"));
  ASSERT_EQ(raw.width, 32) << "ImageMagick did not write the file";
  ControlHost host(100, 100, false);
  CImageControl* c = host.control;
  QLineEdit* width = host.Report(0);
  // A depth of 0 keeps the file's own 8 bits, while the 24 further down converts the palette to
  // colours.
  ASSERT_TRUE(c->LoadImage(path, 0, true, nullptr, true)) << c->GetLastError();
  EXPECT_EQ(c->GetImage()->GetBitsPerPixel(), 8);
  // Loading also refreshes report 0, the image width, without a separate post.
  EXPECT_EQ(width->text(), "32");
  EXPECT_EQ(c->GetOverlayFrameSize().cy, 16);
  ASSERT_TRUE(c->LoadImage(path, 24, true, nullptr, true)) << c->GetLastError();
  PLDIBSection* bmp = c->GetImage();
  EXPECT_EQ(bmp->GetBitsPerPixel(), 24);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const unsigned char* want = &raw.rgb[(y * 32 + x) * 3];
      const PLBYTE* got = bmp->GetLineArray()[y] + 3 * x;
      ASSERT_EQ(got[2], want[0]) << x << "," << y;
      ASSERT_EQ(got[1], want[1]);
      ASSERT_EQ(got[0], want[2]);
    }
}

// A picture that cannot be loaded releases the shown one: none is shown
// rather than one that is not the file's.
TEST(ImageControlFiles, ADamagedPictureReleasesTheShownImageAndKeepsTheMessage) {
  TempFolder folder;
  ControlHost host(100, 100);
  CImageControl* c = host.control;
  // Green is what the view must show once no image is left.
  c->SetBackgroundColour(RGB(0, 128, 0), false);
  ASSERT_TRUE(c->CreateImage(40, 30, 24, 0, true, false));
  FillSmooth(c->GetImage());
  const std::string good = folder.File("good.bmp");
  ASSERT_TRUE(c->SaveImage(good, 0, 0, nullptr));
  std::vector<BYTE> bytes = ReadWholeFile(good);
  // Half of more than 200 bytes is over 100, past the 54 bytes of headers in a plain Windows
  // bitmap, so the cut file has intact headers and lacks pixels.
  ASSERT_GT(bytes.size(), 200u);
  const std::string cut = folder.File("cut.bmp");
  {
    FILE* f = std::fopen(cut.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
    std::fclose(f);
  }
  const std::string text = folder.File("text.bmp");
  {
    FILE* f = std::fopen(text.c_str(), "wb");
    std::fputs("this is not a picture at all", f);
    std::fclose(f);
  }
  for (const std::string& bad : {cut, text, folder.File("missing.bmp")}) {
    SCOPED_TRACE(bad);
    // Each round starts with a red image on show, so the green found at the end proves that this
    // failure released it.
    ASSERT_TRUE(c->CreateImage(7, 5, 24, RGB(255, 0, 0), true, false));
    ASSERT_EQ(Rendered(c).pixelColor(ViewPoint(c, 3, 3)), QColor(255, 0, 0));
    EXPECT_FALSE(c->LoadImage(bad, 0, true, nullptr, true));
    EXPECT_FALSE(c->GetLastError().empty());
    EXPECT_FALSE(c->HasImage());
    EXPECT_EQ(c->GetImage(), nullptr);
    // Lets a queued repaint run before the view is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(Rendered(c).pixelColor(ViewPoint(c, 3, 3)), QColor(0, 128, 0));
  }
  // Without an earlier image nothing is shown after a failure either.
  EXPECT_FALSE(c->LoadImage(text, 0, true, nullptr, false));
  // The failed load must not leave a half-read image behind.
  EXPECT_EQ(c->GetImage(), nullptr);
  // And the good file loads.
  ASSERT_TRUE(c->LoadImage(good, 0, true, nullptr, false));
  // The failures above leave the control usable: the next valid file loads at its full width.
  EXPECT_EQ(c->GetImageSize().cx, 40);
}
