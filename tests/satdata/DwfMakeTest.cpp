/*
 * Converts GMT segment dumps to DWF overlay bytes and reads them back with COverlayVectorFile, so
 * writer and reader must agree on the record layout. The text tests pass through ConvertGmtDump
 * and the helper Lines; the last one lets MakeWorldOverlays fill a temporary folder twice.
 */
#include "tools/dwfmake/DwfMake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "satdata/overlays/OverlayVectorFile.h"
#include "satdata/overlays/Overlays.h"
#include "tests/platform/TempFolder.h"

namespace {

std::vector<std::vector<DWF_POINT>> Lines(const std::vector<std::uint8_t>& dwf) {
  std::vector<std::vector<DWF_POINT>> lines;
  // The points are copied out of the callback, so they stay usable after Parse returns.
  COverlayVectorFile::Parse(dwf.data(), dwf.size(), [&](const std::vector<DWF_POINT>& p) { lines.push_back(p); });
  return lines;
}

TEST(DwfMake, GmtSegmentsBecomeRecordsOfLatitudeAndEastLongitude) {
  std::istringstream dump(
      "> Shore Bin # 1, Level 1\n"
      "20\t80.5\n"
      "19.5\t80.25\n"
      "> Shore Bin # 2, Level 1\n"
      "200\t-10\n"  // east of 180 comes back to -160
      "> Single point: no line\n"
      "1\t1\n"
      ">\n"
      "not a number\n"
      "-75.25 30\n"
      "-75.5 30.5\n");
  std::vector<std::uint8_t> dwf;
  ASSERT_TRUE(ConvertGmtDump(dump, &dwf));
  const auto lines = Lines(dwf);
  // Four headers give two lines: the second and third segments hold a single point each, and the
  // unreadable text in the fourth is skipped without ending it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0].latitude, 80.5f);
  EXPECT_EQ(lines[0][0].longitude, 20.0f);
  EXPECT_EQ(lines[0][1].longitude, 19.5f);
  EXPECT_EQ(lines[1][1].latitude, 30.5f);
  EXPECT_EQ(lines[1][1].longitude, -75.5f);
  std::istringstream empty("# nothing\n");
  EXPECT_FALSE(ConvertGmtDump(empty, &dwf));
}

TEST(DwfMake, LongSegmentsContinueInTheNextRecord) {
  std::ostringstream text;
  text << ">\n";
  for (int i = 0; i < 40000; ++i) text << (i % 360) - 180 << " " << (i % 180) - 90 << "\n";
  std::istringstream dump(text.str());
  std::vector<std::uint8_t> dwf;
  ASSERT_TRUE(ConvertGmtDump(dump, &dwf));
  const auto lines = Lines(dwf);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 32767u);
  // The first record's last point is repeated at the start of the second, so the drawn line has no
  // gap: 40000 - 32766 leaves 7234 points.
  EXPECT_EQ(lines[1].size(), 40000u - 32766u);
  EXPECT_EQ(lines[1][0].longitude, lines[0].back().longitude);
}

TEST(DwfMake, WritesBothWorldOverlaysFromGshhgAndKeepsExistingOnes) {
  TempFolder tmp;
  const std::string folder = tmp / "Map overlays";
  DwfMakeResult r = MakeWorldOverlays(folder, false);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.written.size(), 2u);
  for (const char* name : {COverlays::kCoastlines, COverlays::kPoliticalBoundaries}) {
    std::size_t lines = 0, points = 0;
    bool inRange = true;
    ASSERT_TRUE(COverlayVectorFile::Read(folder + "/" + name + ".dwf", [&](const std::vector<DWF_POINT>& p) {
      ++lines;
      points += p.size();
      for (const DWF_POINT& q : p)
        inRange = inRange && q.latitude >= -90 && q.latitude <= 90 && q.longitude >= -180 && q.longitude <= 180;
    }));
    EXPECT_GT(lines, 500u) << name;
    EXPECT_GT(points, 5000u) << name;
    EXPECT_TRUE(inRange) << name;
  }
  // With false as second argument the files already present are kept, which counts as success with
  // nothing written.
  r = MakeWorldOverlays(folder, false);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.written.empty());
  EXPECT_FALSE(std::filesystem::exists(folder + "/gmt.history"));
}

}  // namespace
