// Enhancement: statistics, the six stretch types, the display table,
// applying the tables to 8- and 32-bit bitmaps, and the ".enh" file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLPixelFormat.h"
#include "ingest/Enhancement.h"
#include "tests/platform/TempFolder.h"
#include "tests/ingest/DocumentTestSupport.h"

namespace {

// An 8-bit bitmap whose pixels run through the given values, row after row.
void Fill8(PLAnyBmp& bmp, int width, int height, const std::function<int(int, int)>& value) {
  // The callback gets the column first and then the row. Its result is narrowed to a byte, so it
  // should stay within 0 to 255.
  bmp.Create(width, height, PLPixelFormat::I8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bmp.GetLineArray()[y][x] = static_cast<PLBYTE>(value(x, y));
}

}  // namespace

TEST(Enhancement, MinMaxStretchesTheSpanBetweenTheLimitsOverTheFullRange) {
  PLAnyBmp bmp;
  Fill8(bmp, 181, 2, [](int x, int) { return 20 + x; });  // values 20 to 200
  CEnhancement e;
  e.stretchType = ENHANCE_MINMAX;
  // The histogram must come first: it fills the limits and statistics from which BuildAllTables
  // computes the stretch and display tables.
  ASSERT_TRUE(e.ComputeHistogram(&bmp));
  e.BuildAllTables();
  const auto& c = e.channels[0];
  EXPECT_EQ(c.lowLimit, 20u);
  EXPECT_EQ(c.highLimit, 200u);
  EXPECT_EQ(c.pixelCount, 362u);
  EXPECT_EQ(c.statisticsValid, 1);
  EXPECT_DOUBLE_EQ(c.mean, 110.0);
  EXPECT_EQ(c.stretchTable[20], 0);
  EXPECT_EQ(c.stretchTable[200], 255);
  // 255 * (110 - 20) / (200 - 20) = 127.5, and the table cuts off the fraction. Values outside the
  // limits, such as 10 and 230 below, get 0 and 255.
  EXPECT_EQ(c.stretchTable[110], 127);
  EXPECT_EQ(c.stretchTable[10], 0);
  EXPECT_EQ(c.stretchTable[230], 255);
  // The default display table is the stretch table limited to 1-254.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(c.displayTable[k], std::clamp(c.stretchTable[k], 1, 254)) << k;
}

TEST(Enhancement, StretchTypesFollowTheirCurvesBetweenTheLimits) {
  PLAnyBmp bmp;
  Fill8(bmp, 101, 1, [](int x, int) { return 50 + x; });  // 50 to 150, flat histogram
  struct Case {
    int type;
    int k;
    int expected;
  };
  const double range = 100.0;
  // The expected values use the class's own curve, so these cases check how it is rescaled to give
  // 0 at 50 and 255 at 150, not the curve itself.
  const auto gauss = [&](double x) { return CEnhancement::GaussianValue(x, 50, range); };
  // Equalisation counts the pixels up to and including the value: 50 to 99 is 50 of 101, giving
  // 126. Halfway between the limits the sine gives 255 * 0.7071 = 180 and the cosine 255 * 0.2929
  // = 74. Linear ignores the limits, so 77 stays 77.
  const Case cases[] = {
      {ENHANCE_LINEAR, 77, 77},
      {ENHANCE_EQUALISE, 99, static_cast<int>(255.0 * 50 / 101)},
      {ENHANCE_EQUALISE, 0, 0},
      {ENHANCE_GAUSSIAN, 100, static_cast<int>(255.0 * (gauss(100) - gauss(50)) / (gauss(150) - gauss(50)))},
      {ENHANCE_GAUSSIAN, 49, 0},
      {ENHANCE_GAUSSIAN, 151, 255},
      {ENHANCE_SINE, 100, static_cast<int>(255.0 * std::sin(M_PI * 50 / 200))},
      {ENHANCE_COSINE, 100, static_cast<int>(255.0 * (1 - std::cos(M_PI * 50 / 200)))},
      {ENHANCE_SINE, 150, 255},
      {ENHANCE_COSINE, 50, 0},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps limits and tables of the previous stretch type from leaking
    // in.
    CEnhancement e;
    e.stretchType = c.type;
    e.ComputeHistogram(&bmp);
    e.BuildAllTables();
    EXPECT_EQ(e.channels[0].stretchTable[c.k], c.expected) << GetEnhancementTypeName(c.type) << " at " << c.k;
  }
  EXPECT_EQ(GetEnhancementTypeName(2), "Histogram equalisation");
  EXPECT_EQ(GetEnhancementTypeName(6), "(unknown)");
  EXPECT_EQ(GetEnhancementTypeNames().size(), 6u);
}

TEST(Enhancement, BlackWhiteAndFlatFramesNeitherDivideByZeroNorStretchNothing) {
  struct Case {
    const char* what;
    int value;
    std::int32_t valid;
  };
  for (const Case& c : {Case{"black", 0, 0}, Case{"white", 255, 0}, Case{"flat grey", 90, 1}}) {
    PLAnyBmp bmp;
    Fill8(bmp, 16, 16, [&](int, int) { return c.value; });
    CEnhancement e;
    ASSERT_TRUE(e.Enhance(ENHANCE_MINMAX, &bmp));
    const auto& ch = e.channels[0];
    EXPECT_EQ(ch.statisticsValid, c.valid) << c.what;
    EXPECT_TRUE(std::isfinite(ch.mean)) << c.what;
    EXPECT_TRUE(std::isfinite(ch.standardDeviation)) << c.what;
    // This branch covers the white frame as well as the black one: without valid statistics both
    // end up with a dark palette.
    if (!c.valid) {
      // Uniformly dark: every palette entry 1.
      for (int i = 0; i < 256; ++i) EXPECT_EQ(bmp.GetPalette()[i].r, 1) << c.what;
    } else {
      EXPECT_EQ(ch.highLimit, 90u);
      EXPECT_EQ(ch.lowLimit, 0u);  // the only value fills the upper share at once
    }
  }
}

TEST(Enhancement, WeightedSumsOfLargeFramesKeepTheirMean) {
  // 4200 x 4100 pixels of 254 sum to more than 2^32.
  PLAnyBmp bmp;
  Fill8(bmp, 4200, 4100, [](int, int) { return 254; });
  CEnhancement e;
  ASSERT_TRUE(e.ComputeHistogram(&bmp));
  const auto& c = e.channels[0];
  EXPECT_EQ(c.pixelCount, 4200u * 4100u);
  // The stored field keeps only the low 32 bits: 4'373'880'000 - 4'294'967'296 = 78'912'704. A
  // mean taken from it would be about 4.6, so the mean of 254 has to come from a wider sum.
  EXPECT_EQ(c.weightedSum, static_cast<std::uint32_t>(254ull * 4200 * 4100));
  EXPECT_DOUBLE_EQ(c.mean, 254.0);
  EXPECT_DOUBLE_EQ(c.standardDeviation, 0.0);
}

TEST(Enhancement, DisplayTableAppliesContrastCentreBrightnessAndInversion) {
  CEnhancement e;
  auto& c = e.channels[0];
  // An identity stretch table, so that the results show the display stage alone.
  for (int k = 0; k < 256; ++k) c.stretchTable[k] = k;
  c.invert = 1;
  c.brightness = 10;
  e.BuildDisplayTable(0);
  EXPECT_EQ(c.displayTable[0], 254);    // 255 + 10 limited
  EXPECT_EQ(c.displayTable[200], 65);   // 255 - 200 + 10
  EXPECT_EQ(c.displayTable[255], 10);
  c.invert = 0;
  c.brightness = -300;  // far below: every value at the lower limit
  e.BuildDisplayTable(0);
  // 128 - 300 is -172, which is raised to 1, the lowest display value.
  EXPECT_EQ(c.displayTable[128], 1);
  // Brightness goes back to zero so that only the contrast slope decides the values at both ends.
  c.brightness = 0;
  c.contrast = 256;  // 90 degrees: limited to 89.99, a near-vertical slope around the centre
  e.BuildDisplayTable(0);
  EXPECT_EQ(c.displayTable[0], 1);
  EXPECT_EQ(c.displayTable[255], 254);
}

TEST(Enhancement, TablesColourThirtyTwoBitPixelsAndGreyModesKeepGreenOneBelow) {
  PLAnyBmp src, dst;
  src.Create(2, 1, PLPixelFormat::B8G8R8A8);
  PLBYTE* p = src.GetLineArray()[0];
  const PLBYTE pixels[8] = {10, 20, 30, 0, 40, 50, 60, 0};  // blue, green, red, alpha
  std::memcpy(p, pixels, 8);
  CEnhancement e;
  // Each channel's table adds a different offset (1, 101, 201), so the output byte shows which
  // table it went through.
  for (int ch = 0; ch < 3; ++ch)
    for (int k = 0; k < 256; ++k) e.channels[ch].displayTable[k] = std::clamp(k + 100 * ch + 1, 1, 254);
  struct Case {
    int mode;
    std::array<PLBYTE, 4> first;
  };
  // For the first pixel blue 10 gives 10 + 201 = 211, green 20 gives 121 and red 30 gives 31.
  // Modes 0 to 2 spread one channel's result over all three colours, with green one lower. Alpha
  // becomes 255 although the source holds 0.
  const Case cases[] = {
      {3, {211, 121, 31, 255}},  // blue from channel 2, green from 1, red from 0
      {0, {31, 30, 31, 255}},
      {1, {121, 120, 121, 255}},
      {2, {211, 210, 211, 255}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(e.ApplyTables(&src, &dst, c.mode));
    ASSERT_EQ(dst.GetBitsPerPixel(), 32);
    const PLBYTE* q = dst.GetLineArray()[0];
    EXPECT_EQ((std::array<PLBYTE, 4>{q[0], q[1], q[2], q[3]}), c.first) << c.mode;
  }
  PLAnyBmp sixteen;
  sixteen.Create(2, 2, PLPixelFormat::R5G6B5);
  // Only 8- and 32-bit sources are covered by the tables; a 16-bit source or a null one is
  // answered with false.
  EXPECT_FALSE(e.ApplyTables(&sixteen, &dst, 3));
  EXPECT_FALSE(e.ApplyTables(nullptr, &dst, 3));
  EXPECT_FALSE(e.Enhance(0, nullptr));
}

TEST(Enhancement, EightBitImagesAreEnhancedThroughTheirPaletteOnly) {
  PLAnyBmp src, dst, kept;
  Fill8(src, 3, 1, [](int x, int) { return 100 + x; });
  dst.Create(3, 1, PLPixelFormat::B8G8R8A8);
  CEnhancement e;
  ASSERT_TRUE(e.Enhance(ENHANCE_LINEAR, &src, &dst));
  ASSERT_EQ(dst.GetBitsPerPixel(), 8);  // a destination of another depth becomes a copy
  // The pixel is the source value 100 + 1 as it was; the enhancement shows up only in the palette
  // entry it points to.
  EXPECT_EQ(dst.GetLineArray()[0][1], 101);
  Fill8(kept, 3, 1, [](int, int) { return 7; });
  // Uses the tables left by Enhance above, so entry 101 is again 101 under the linear stretch.
  ASSERT_TRUE(e.ApplyTables(&src, &kept, 0));
  EXPECT_EQ(kept.GetLineArray()[0][1], 7);  // an 8-bit destination keeps its pixels
  EXPECT_EQ(kept.GetPalette()[101].r, 101);
  // The display limits 1 and 254 apply at the two ends of the palette, while values between them
  // pass the linear stretch unchanged.
  EXPECT_EQ(dst.GetPalette()[0].r, 1);
  EXPECT_EQ(dst.GetPalette()[101].g, 101);
  EXPECT_EQ(dst.GetPalette()[255].b, 254);
  EXPECT_EQ(dst.GetPalette()[7].a, 255);
}

TEST(Enhancement, FileIsNineThousandFourHundredFortyFourBytesWithFieldsAtTheirOffsets) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill8(bmp, 181, 2, [](int x, int) { return 20 + x; });
  CEnhancement e;
  e.Enhance(ENHANCE_MINMAX, &bmp);
  // Set after Enhance, so no table is rebuilt from these two settings; they only have to survive
  // the file.
  e.channels[1].clipPercentage = 2.5;
  e.channels[2].brightness = -7;
  ASSERT_TRUE(e.Save(folder / "x.enh"));
  CArchive ar;
  ASSERT_TRUE(CArchive::LoadFile(folder / "x.enh", ar));
  const auto& b = ar.Buffer();
  ASSERT_EQ(b.size(), CEnhancement::kFileSize);
  // Three channel blocks of this size start at offset 8 and end at 8 + 3 * 3144 = 9440, where one
  // last integer completes the 9444 bytes. Adding kChannel to an offset of channel 0 gives the
  // same field of the next channel.
  constexpr std::size_t kChannel = 3144;
  EXPECT_EQ(FieldAt<std::int32_t>(b, 0), 3);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 4), 1);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 8), 2);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 28), 3);
  // The bins are 4 bytes each from offset 32. Both rows hold the value 110, so its bin counts 2.
  EXPECT_EQ(FieldAt<std::int32_t>(b, 32 + 4 * 110), 2);        // histogram bin 110
  EXPECT_EQ(FieldAt<std::int32_t>(b, 1056), 362);             // pixel count
  EXPECT_EQ(FieldAt<std::int32_t>(b, 1064), 20);              // low limit
  EXPECT_EQ(FieldAt<std::int32_t>(b, 1068), 200);             // high limit
  EXPECT_DOUBLE_EQ(FieldAt<double>(b, 1072), 110.0);          // mean
  EXPECT_EQ(FieldAt<std::int32_t>(b, 1088), 1);               // statistics valid
  EXPECT_DOUBLE_EQ(FieldAt<double>(b, 1092 + kChannel), 2.5);  // clip percentage, channel 1
  EXPECT_EQ(FieldAt<std::int32_t>(b, 1100), 1);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 1104 + 4 * 200), 255);   // stretch table
  // Differs from the stretch table by its upper limit: 255 there becomes 254 here.
  EXPECT_EQ(FieldAt<std::int32_t>(b, 2128 + 4 * 200), 254);   // display table
  EXPECT_EQ(FieldAt<std::int32_t>(b, 12 + 2 * kChannel), -7);
  EXPECT_EQ(FieldAt<std::int32_t>(b, 9440), 1);

  CEnhancement read;
  ASSERT_TRUE(read.Load(folder / "x.enh"));
  EXPECT_EQ(read.channels[0].stretchTable, e.channels[0].stretchTable);
  EXPECT_EQ(read.channels[1].clipPercentage, 2.5);
  EXPECT_EQ(read.channels[2].brightness, -7);
}

TEST(Enhancement, OlderChannelSchemasReadWithoutValidityAndClipShare) {
  CEnhancement e;
  e.channels[0].highLimit = 9;
  e.channels[0].statisticsValid = 0;
  e.channels[0].clipPercentage = 4.0;
  CArchive out;
  e.Serialize(out);
  auto bytes = out.Buffer();
  // Channel 0 rewritten at schema 1: without the validity and the clip share.
  bytes[28] = 1;
  // Removes 12 bytes, the 4-byte validity at 1088 and the 8-byte clip share at 1092. The other two
  // channels keep their newer schema, so the schema has to be honoured channel by channel.
  bytes.erase(bytes.begin() + 1088, bytes.begin() + 1100);
  CArchive in(bytes);
  CEnhancement read;
  // A value that must not survive: a field missing from the file is set to its default, not left
  // as it was. Validity defaults to 1 although 0 was stored before the cut.
  read.channels[0].clipPercentage = 9.0;
  read.Serialize(in);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(read.channels[0].statisticsValid, 1);
  EXPECT_EQ(read.channels[0].clipPercentage, 0.0);
  // A cut file throws and changes nothing.
  bytes.resize(5000);
  // Channel 1 now spans 3140 to 6284, so 5000 bytes hold all of channel 0 and end inside the next:
  // the failure comes after one channel has been read completely.
  CArchive cut(bytes);
  EXPECT_THROW(read.Serialize(cut), CArchiveException);
  EXPECT_EQ(read.channels[0].highLimit, 9u);
}
