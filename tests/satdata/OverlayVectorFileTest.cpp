/*
 * Checks the reader of overlay line files, which hands the points of each record to a callback.
 * Records are built in memory with AppendRecord, joined or cut, and parsed again; the last test
 * sends the same bytes through a file. Longitudes stored as west-positive must come out as
 * east-positive, and a damaged end must not cost the records before it.
 */
#include "satdata/overlays/OverlayVectorFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/platform/TempFolder.h"

namespace {

using Lines = std::vector<std::vector<DWF_POINT>>;

Lines ParseAll(const std::vector<std::uint8_t>& bytes) {
  Lines lines;
  COverlayVectorFile::Parse(bytes.data(), bytes.size(), [&](const std::vector<DWF_POINT>& p) { lines.push_back(p); });
  return lines;
}

std::vector<std::uint8_t> Record(std::int16_t kind, std::vector<DWF_POINT> points) {
  std::vector<std::uint8_t> out;
  COverlayVectorFile::AppendRecord(&out, kind, points.data(), points.size());
  return out;
}

// Joins records into the bytes of one file; the left operand is a copy, so the originals can be
// used again.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OverlayVectorFile, WestwardLongitudesBecomeEastPositive) {
  struct Case {
    std::int16_t kind;
    float stored;
    double east;
  } cases[] = {
      {kDwfKindWestward, 90.0f, -90.0},   // 90 degrees west
      {kDwfKindWestward, 270.0f, 450.0},  // 720 - 270: 90 degrees east once wrapped
      {kDwfKindWestward, 200.0f, 520.0},
      {kDwfKindWestward, 0.0f, 0.0},
      {kDwfKindWestward, 180.0f, 540.0},
      {0, 90.0f, 90.0},
      {999, -75.5f, -75.5},
  };
  for (const Case& c : cases) {
    // Small westward values change sign, while those from 180 up become 720 minus the value. The
    // results are not wrapped, so 200 gives 520 and not 160.
    EXPECT_EQ(COverlayVectorFile::EastLongitude(c.kind, c.stored), c.east) << c.kind << " " << c.stored;
    const Lines lines = ParseAll(Record(c.kind, {{10.0f, c.stored}, {11.0f, c.stored}}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][0].latitude, 10.0f);
    EXPECT_FLOAT_EQ(lines[0][0].longitude, float(c.east));
  }
}

TEST(OverlayVectorFile, RecordsWithoutPointsAreSkippedAndCutFilesKeepWhatCameBefore) {
  const auto first = Record(0, {{1, 2}, {3, 4}});
  const auto second = Record(0, {{5, 6}});
  std::vector<std::uint8_t> negative(8, 0);
  // The header has 8 bytes with a signed 16-bit count in the last two, low byte first. In the
  // table below, 0xFF, 0x7F claims 32767 points with none following.
  negative[6] = 0xFF;  // count -1
  negative[7] = 0xFF;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t lines;
  } cases[] = {
      {"count 0 then a record", Record(0, {}) + second, 1},
      {"negative count then a record", negative + second, 1},
      {"two records", first + second, 2},
      {"last header cut after 5 bytes", first + std::vector<std::uint8_t>(second.begin(), second.begin() + 5), 1},
      {"last point block cut", first + std::vector<std::uint8_t>(second.begin(), second.end() - 1), 1},
      {"count larger than the file", first + std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0xFF, 0x7F}, 1},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAll(c.bytes).size(), c.lines) << c.name;
}

TEST(OverlayVectorFile, FilesAreReadInPiecesLikeBytes) {
  TempFolder tmp;
  std::vector<DWF_POINT> many;
  for (int i = 0; i < 20000; ++i) many.push_back({float(i % 90), float(i % 360)});
  std::vector<std::uint8_t> bytes;
  for (int r = 0; r < 5; ++r) COverlayVectorFile::AppendRecord(&bytes, r % 2 ? kDwfKindWestward : 0, many.data(), many.size());
  // Cuts into the last point of the fifth record, so four of the five must arrive.
  bytes.resize(bytes.size() - 3);
  {
    // The inner scope closes the stream, which flushes the data to disk before Read opens the
    // file.
    std::ofstream out(tmp / "coast.dwf", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Lines fromFile;
  ASSERT_TRUE(COverlayVectorFile::Read(tmp / "coast.dwf", [&](const std::vector<DWF_POINT>& p) { fromFile.push_back(p); }));
  const Lines fromBytes = ParseAll(bytes);
  // Records this large test that points split between two reads are joined correctly; the
  // comparison is bit for bit.
  ASSERT_EQ(fromFile.size(), 4u);
  ASSERT_EQ(fromBytes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(0, std::memcmp(fromFile[i].data(), fromBytes[i].data(), fromFile[i].size() * sizeof(DWF_POINT)));
  EXPECT_FALSE(COverlayVectorFile::Read(tmp / "missing.dwf", [](const std::vector<DWF_POINT>&) {}));
}

}  // namespace
