// The CineSat export set: the PGM as netpbm reads it, the calibration,
// projection and header texts, the temperature table, the set name, and a
// failed write that leaves nothing behind.
#include "ingest/CinesatExporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "ingest/GvarTemperature.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/ingest/DocumentTestSupport.h"
#include "tests/platform/TempFolder.h"
#include "tests/station/StationTestSupport.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A 32-bit work bitmap whose red byte at (x, y) is red(x, y); the other
// bytes carry noise the export must ignore.
template <class F>
void Fill(PLAnyBmp* bmp, int width, int height, F red) {
  bmp->Create(width, height, PLPixelFormat::X8B8G8R8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      PLBYTE* p = bmp->GetLineArray()[y] + 4 * x;
      p[0] = PLBYTE(x * 7);
      p[1] = PLBYTE(y * 3);
      p[2] = PLBYTE(red(x, y));
      p[3] = 0xFF;
    }
}

FILESNODE Record(int satellite, int channel) {
  FILESNODE r = DiscRecord();
  r.satellite = std::int16_t(satellite);
  r.redChannel = r.greenChannel = r.blueChannel = r.greyChannel = std::int16_t(channel);
  r.imageTime = CUtcTime(CUtcTime::SecondsFromUtcDate(2013, 1, 1, 12, 0, 0));
  for (auto& row : r.rowRecords) row[0] = GVAR_DETECTOR_RECORD{0, 15.75f, 5.25f};
  return r;
}

}  // namespace

// netpbm reads the image: 16-bit samples of 4 x the red byte, big-endian,
// behind a 16-byte text header that the header file names.
TEST(CinesatExport, NetpbmReadsTheImageAndTheHeaderFileDescribesIt) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill(&bmp, 600, 400, [](int x, int y) { return (x + 2 * y) % 256; });
  FILESNODE r = Record(13, 1);
  CCinesatExporter exporter;
  const std::string path = folder / "GOES13_VIS007_set.pgm";
  ASSERT_TRUE(exporter.WriteImage(path, &bmp, &r));

  EXPECT_EQ(std::filesystem::file_size(path), 16u + 600u * 400u * 2u);
  const std::string bytes = ReadText(path);
  EXPECT_EQ(bytes.substr(0, 16), "P5 600 400 1023 ");
  std::string out;
  ASSERT_EQ(RunTool("pamfile " + Quote(path), &out), 0);
  EXPECT_NE(out.find("PGM raw, 600 by 400  maxval 1023"), std::string::npos) << out;
  ASSERT_EQ(RunTool("pamsumm -max -brief " + Quote(path), &out), 0);
  EXPECT_EQ(std::stoi(out), 1020);
  ASSERT_EQ(RunTool("pamtopnm -plain " + Quote(path), &out), 0);
  std::istringstream plain(out);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  plain >> magic >> w >> h >> maxval;
  ASSERT_EQ(magic, "P2");
  ASSERT_EQ(w, 600);
  ASSERT_EQ(h, 400);
  EXPECT_EQ(maxval, 1023);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = -1;
      plain >> v;
      ASSERT_EQ(v, 4 * ((x + 2 * y) % 256)) << x << "," << y;
    }
  // A red byte of 200 is stored as 800: bytes 0x03 0x20 (pixel (200, 0)).
  EXPECT_EQ(std::uint8_t(bytes[16 + 2 * 200]), 0x03);
  EXPECT_EQ(std::uint8_t(bytes[16 + 2 * 200 + 1]), 0x20);

  EXPECT_EQ(ReadText(folder / "GOES13_VIS007_set.hdr"),
            "HeaderBytes\t\t16\r\nWidth\t\t\t600\r\nHeight\t\t400\r\nDataType\t\tUINT10\r\nByteOrder\t\tBIG_ENDIAN\r\n");
  // Visible and near infra-red channels are grey values, not temperatures.
  EXPECT_EQ(ReadText(folder / "GOES13_VIS007_set.cal"), "GRAYVALUE 1.0 0.0\r\n");
}

// The picture decoder reads the 10-bit samples back as netpbm scales them to
// 8 bits, which is the red byte the set was written from, give or take the rounding.
TEST(CinesatExport, ThePictureDecoderReadsTheImageBackToItsOwnValues) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill(&bmp, 256, 3, [](int x, int y) { return (x + y) % 256; });
  FILESNODE r = Record(13, 4);
  const std::string path = folder / "set.pgm";
  ASSERT_TRUE(CCinesatExporter().WriteImage(path, &bmp, &r));
  PLAnyPicDecoder decoder;
  PLAnyBmp back;
  decoder.DecodeFile(path, &back);
  ASSERT_EQ(back.GetPixelFormat(), PLPixelFormat::L8);
  PnmImage netpbm;
  ASSERT_TRUE(ToolPnm("pamdepth 255 " + Quote(path), &netpbm));
  EXPECT_TRUE(SamePixels(back, netpbm));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x) {
      const int red = (x + y) % 256;
      ASSERT_EQ(back.GetLineArray()[y][x], (4 * red * 255 + 511) / 1023) << x << "," << y;
      ASSERT_LE(red - back.GetLineArray()[y][x], 1);
    }
}

// The projection file names the reference points it really has: two on the
// image diagonal when both ends lie on the earth, none when every sample of
// the diagonal lies in space.
TEST(CinesatExport, TheProjectionFileCountsTheReferencePointsItWrites) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill(&bmp, 200, 100, [](int, int) { return 10; });
  CCinesatExporter exporter;

  FILESNODE earth = Record(13, 2);
  ASSERT_TRUE(exporter.WriteImage(folder / "earth.pgm", &bmp, &earth));
  const std::vector<std::string> lines = Lines(ReadText(folder / "earth.prj"));
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "Prj.Version\t\t\t3.0");
  EXPECT_EQ(lines[2], "Prj.Type\t\t\tGEOSAT");
  EXPECT_EQ(lines[3], "Prj.RefLong\t\t\t-75.0000");
  EXPECT_EQ(lines[7], "Prj.Width\t\t\t200");
  EXPECT_EQ(lines[8], "Prj.Height\t\t\t100");
  EXPECT_EQ(lines[9], "Prj.RefPoints\t\t2");
  // Row y's point lies in column trunc(y / (height / width)).
  EXPECT_EQ(lines[10], "Prj.RP1X\t\t\t0");
  EXPECT_EQ(lines[11], "Prj.RP1Y\t\t\t0");
  double latitude = 0, longitude = 0;
  ASSERT_TRUE(earth.navigation.DisplayToLatLon(0, 0, &latitude, &longitude));
  char text[64];
  std::snprintf(text, sizeof text, "Prj.RP1Long\t\t\t%0.4f", longitude);
  EXPECT_EQ(lines[12], text);
  std::snprintf(text, sizeof text, "Prj.RP1Lat\t\t\t%0.4f", latitude);
  EXPECT_EQ(lines[13], text);
  EXPECT_EQ(lines[14], "Prj.RP2X\t\t\t196");
  EXPECT_EQ(lines[15], "Prj.RP2Y\t\t\t98");

  FILESNODE space = Record(13, 2);
  space.navigation.valid = 0;
  ASSERT_TRUE(exporter.WriteImage(folder / "space.pgm", &bmp, &space));
  const std::string text2 = ReadText(folder / "space.prj");
  EXPECT_EQ(text2.substr(text2.size() - std::string("Prj.RefPoints\t\t0\r\n").size()), "Prj.RefPoints\t\t0\r\n");
}

// Infra-red sets carry a Celsius table of all 1024 counts: a count seen in
// several rows keeps the temperature of the last one, and the counts never
// seen are filled in.
TEST(CinesatExport, InfraredCountsGetTheTemperatureOfTheLastRowThatShowsThem) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill(&bmp, 8, 4, [](int x, int) { return 100 + x; });
  FILESNODE r = Record(13, 4);
  r.rowRecords[3][0] = GVAR_DETECTOR_RECORD{1, 16.0f, 5.5f};
  CCinesatExporter exporter;
  ASSERT_TRUE(exporter.WriteImage(folder / "ir.pgm", &bmp, &r));
  const std::vector<std::string> lines = Lines(ReadText(folder / "ir.cal"));
  ASSERT_EQ(lines.size(), 1025u);
  EXPECT_EQ(lines[0], "CELSIUS");
  for (int x = 0; x < 8; ++x) {
    const int count = 4 * (100 + x);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%0.2f", GVARCountToTemperature(true, std::int16_t(count), r.rowRecords[3][0], 13));
    EXPECT_EQ(lines[1 + count], expected) << count;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], "0.00") << i - 1;
}

// The files read the same on every station: a decimal point under a
// decimal-comma locale too.
TEST(CinesatExport, NumbersKeepTheirDecimalPointUnderACommaLocale) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill(&bmp, 8, 4, [](int x, int) { return 100 + x; });
  FILESNODE r = Record(13, 4);
  {
    ScopedGermanLocale german;
    if (!german.Active()) GTEST_SKIP() << "no decimal-comma locale";
    CCinesatExporter exporter;
    ASSERT_TRUE(exporter.WriteImage(folder / "ir.pgm", &bmp, &r));
  }
  const std::string cal = ReadText(folder / "ir.cal"), prj = ReadText(folder / "ir.prj");
  EXPECT_EQ(cal.find(','), std::string::npos);
  EXPECT_EQ(prj.find(','), std::string::npos);
  EXPECT_NE(prj.find("Prj.RefLong\t\t\t-75.0000\r\n"), std::string::npos);
}

TEST(CinesatExport, GapsInTheCountTableBecomeARampBetweenTheirEnds) {
  CCinesatExporter::CountTable t{};
  t[4] = 30.0f;
  t[8] = 10.0f;
  CCinesatExporter::CompleteTable(&t);
  // Before the first known entry its value; between two known entries a
  // straight line; after the last one its value.
  for (int k = 0; k <= 4; ++k) EXPECT_FLOAT_EQ(t[k], 30.0f) << k;
  EXPECT_FLOAT_EQ(t[5], 25.0f);
  EXPECT_FLOAT_EQ(t[6], 20.0f);
  EXPECT_FLOAT_EQ(t[7], 15.0f);
  for (int k = 8; k < 1024; ++k) ASSERT_FLOAT_EQ(t[k], 10.0f) << k;

  // A full table is left as it is.
  CCinesatExporter::CountTable full;
  for (int k = 0; k < 1024; ++k) full[k] = 200.0f - 0.1f * float(k);
  CCinesatExporter::CountTable copy = full;
  CCinesatExporter::CompleteTable(&copy);
  EXPECT_EQ(copy, full);
}

TEST(CinesatExport, SetNamesCarrySatelliteBandRegionAndTime) {
  struct Case {
    int satellite, channel;
    const char* name;
  };
  const Case cases[] = {
      {13, 1, "GOES13_VIS007_"}, {8, 2, "GOES8_NIR039_"},  {10, 3, "GOES10_WV068_"}, {12, 3, "GOES12_WV070_"},
      {15, 4, "GOES15_IR107_"},  {11, 5, "GOES11_IR120_"}, {14, 5, "GOES14_IR133_"}, {7, 6, "Unknown_Unknown_"},
  };
  for (const Case& c : cases) {
    FILESNODE r = Record(c.satellite, c.channel);
    r.navigation.firstLine = 1;
    r.navigation.lastLine = 128;
    r.navigation.firstColumn = 21;
    r.navigation.lastColumn = 620;
    EXPECT_EQ(CCinesatExporter::MakeFileName(&r), std::string(c.name) + "00001001280002100620_1301011200.pgm");
  }
  EXPECT_EQ(CCinesatExporter::MakeFileName(nullptr), "Untitled");
}

// Blanks leave the name (an archive name has one before its time suffix)
// and a missing folder is made.
TEST(CinesatExport, BlanksLeaveTheFileNameAndAMissingFolderIsMade) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill(&bmp, 4, 4, [](int, int) { return 1; });
  FILESNODE r = Record(13, 1);
  CCinesatExporter exporter;
  ASSERT_TRUE(exporter.WriteImage(folder / "sub dir/set [12-00].pgm", &bmp, &r));
  for (const char* ext : {"pgm", "cal", "prj", "hdr"})
    EXPECT_TRUE(Exists(folder / (std::string("sub dir/set[12-00].") + ext))) << ext;
}

// A file of the set that cannot be written fails the whole set: it is
// reported, and no file of it (nor any temporary one) is left.
TEST(CinesatExport, AFailedWriteIsReportedAndLeavesNoPartOfTheSet) {
  TempFolder folder;
  PLAnyBmp bmp;
  Fill(&bmp, 16, 8, [](int, int) { return 50; });
  FILESNODE r = Record(13, 4);
  for (const char* blocked : {"set.pgm", "set.cal", "set.hdr"}) {
    const std::string sub = folder / (std::string("case-") + blocked);
    std::filesystem::create_directories(sub + "/" + blocked);  // a folder where the file should go
    std::vector<std::string> log;
    CCinesatExporter exporter;
    exporter.SetLogSink([&](const std::string& text) { log.push_back(text); });
    EXPECT_FALSE(exporter.WriteImage(sub + "/set.pgm", &bmp, &r)) << blocked;
    ASSERT_EQ(log.size(), 1u) << blocked;
    EXPECT_NE(log[0].find(sub + "/" + blocked), std::string::npos) << log[0];
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(sub)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{blocked}) << blocked;
  }
  // An empty bitmap writes nothing.
  PLAnyBmp empty;
  empty.Clear();
  CCinesatExporter exporter;
  EXPECT_FALSE(exporter.WriteImage(folder / "empty.pgm", &empty, &r));
  EXPECT_FALSE(Exists(folder / "empty.pgm"));
}
