// What the scanner draws into the rows of the display image: colour
// composites whose components share a channel, and frames of fewer lines
// than the display has rows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "tests/ingest/ScanTestSupport.h"

namespace {

// A display image as a scan left it, with the scan's record.
struct DrawnPicture {
  int width = 0, height = 0, bits = 0;
  std::vector<std::vector<BYTE>> rows;
  std::unique_ptr<FILESNODE> record;

  explicit DrawnPicture(PLBmp& bitmap, std::vector<std::unique_ptr<FILESNODE>> records)
      : width(bitmap.GetWidth()), height(bitmap.GetHeight()), bits(bitmap.GetBitsPerPixel()) {
    const std::size_t bytes = static_cast<std::size_t>(width) * bits / 8;
    for (int y = 0; y < height; ++y) rows.emplace_back(bitmap.GetLineArray()[y], bitmap.GetLineArray()[y] + bytes);
    if (records.size() == 1) record = std::move(records[0]);
  }
};

// The window's scanner: a file scan of one frame onto a bitmap.
class WindowScanOf : public FrameFile {
 public:
  explicit WindowScanOf(const GvarSynthOptions& options) : FrameFile(options) {}
  DrawnPicture Scan(int red, int green, int blue, int grey) {
    TestScanner scanner;
    PLAnyBmp display;
    EXPECT_TRUE(written && scanner.Start(2, "", folder.Path(), path, red, green, blue, grey, nullptr, &display,
                                         nullptr));
    EXPECT_TRUE(WaitUntilStopped(scanner));
    scanner.Stop();
    return DrawnPicture(display, TakeRecords(scanner));
  }
};

// A re-scan of the frame's middle at twice its size: rows closer than lines.
DrawnPicture ReScanInColour(FrameReScan& reScan, const std::array<int, 3>& channels) {
  EXPECT_TRUE(reScan.Run({.lines = {1, 128}, .pixels = {101, 400}, .size = {600, 460}, .grey = 0, .colours = channels}));
  return DrawnPicture(reScan.display, std::move(reScan.records));
}

// Every red, green and blue choice of channels 1-5 (GOES 13: the visible
// channel and four infra-red channels from both planes), in both the
// window's scanner and a re-scan, against the composite put together from
// drawings of one component each (its channel, the others none), in which
// no component can take another's values.
TEST(ScanRows, EveryCompositeOfChannelsShowsEachComponentAsDrawnAlone) {
  WindowScanOf window(WholeFrame(13));
  FrameReScan reScan;
  const std::array<std::string, 2> scanners = {"window", "re-scan"};
  for (int kind = 0; kind < 2; ++kind) {
    const auto draw = [&](const std::array<int, 3>& channels) {
      return kind == 0 ? window.Scan(channels[0], channels[1], channels[2], 0) : ReScanInColour(reScan, channels);
    };
    // alone[component][channel]
    std::map<std::pair<int, int>, DrawnPicture> alone;
    for (int component = 0; component < 3; ++component)
      for (int channel = 1; channel <= 5; ++channel) {
        std::array<int, 3> channels{0, 0, 0};
        channels[component] = channel;
        alone.emplace(std::make_pair(component, channel), draw(channels));
      }
    for (int red = 1; red <= 5; ++red)
      for (int green = 1; green <= 5; ++green)
        for (int blue = 1; blue <= 5; ++blue) {
          SCOPED_TRACE(testing::Message() << scanners[kind] << " " << red << "/" << green << "/" << blue);
          const std::array<int, 3> channels{red, green, blue};
          const DrawnPicture composite = draw(channels);
          ASSERT_EQ(composite.bits, 32);
          ASSERT_GT(composite.height, 100);
          for (int component = 0; component < 3; ++component) {
            const DrawnPicture& reference = alone.at({component, channels[component]});
            ASSERT_EQ(reference.height, composite.height);
            ASSERT_EQ(reference.width, composite.width);
            const int byte = 2 - component;
            for (int y = 0; y < composite.height; ++y)
              for (int x = 0; x < composite.width; ++x)
                ASSERT_EQ(composite.rows[y][4 * x + byte], reference.rows[y][4 * x + byte])
                    << "component " << component << " row " << y << " column " << x;
          }
        }
  }
}

// The shown fault without any reference drawing: a composite of the
// visible channel alone is grey, and the frame's bright middle column shows.
TEST(ScanRows, VisibleInEveryComponentIsGrey) {
  WindowScanOf window(WholeFrame(13));
  FrameReScan reScan;
  for (int kind = 0; kind < 2; ++kind) {
    const DrawnPicture picture = kind == 0 ? window.Scan(1, 1, 1, 0) : ReScanInColour(reScan, {1, 1, 1});
    ASSERT_EQ(picture.bits, 32);
    int bright = 0;
    for (const auto& row : picture.rows)
      for (int x = 0; x < picture.width; ++x) {
        const BYTE* p = row.data() + 4 * x;
        ASSERT_EQ(p[0], p[2]);
        ASSERT_EQ(p[1], p[2]);
        bright += p[0] >= 250;
      }
    EXPECT_GT(bright, 100);
  }
}

// The frame lines drawn: visible lines 1 to 8 x scans, or infra-red lines 0
// to 2 x scans - 1 (every other one for a channel of one detector).
struct RowCase {
  const char* name;
  int columns;
  std::array<int, 4> channels;  // red, green, blue, grey
  int infraredDetector;         // 0: the rows show visible lines
  int infraredStep;             // infra-red lines per drawn line
  int detectorRecord;
};

// A frame narrower than the display stretches its lines over more rows than
// it has lines. Every row from the first drawn one to the last shows the
// line whose place it takes, with that line's detector record.
TEST(ScanRows, AFrameOfFewerLinesThanRowsIsDrawnWhole) {
  const RowCase cases[] = {
      {"visible, 1.74 rows a line", 600, {0, 0, 0, 1}, 0, 1, 0},
      {"visible, 3.5 rows a line", 300, {0, 0, 0, 1}, 0, 1, 0},
      {"visible, 1.05 rows a line", 1000, {0, 0, 0, 1}, 0, 1, 0},
      {"colour composite", 600, {1, 2, 4, 0}, 0, 1, 0},
      // GOES 13 channel 4: two detectors, a line each.
      {"infra-red of two detectors", 600, {0, 0, 0, 4}, 1, 1, 4},
      // GOES 13 channel 5: one detector for both lines of its pair.
      {"infra-red of one detector", 600, {0, 0, 0, 5}, 3, 2, 6},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    GvarSynthOptions o = WholeFrame(13);
    o.columns = c.columns;
    WindowScanOf window(o);
    const DrawnPicture picture = window.Scan(c.channels[0], c.channels[1], c.channels[2], c.channels[3]);
    ASSERT_TRUE(picture.record);
    const FILESNODE& f = *picture.record;
    ASSERT_EQ(picture.height, f.height);
    ASSERT_LT(f.rowScale, 1.0f);
    const bool infrared = c.infraredDetector > 0;
    const int lines = infrared ? 2 * o.scans : 8 * o.scans;
    const int firstLine = infrared ? 0 : 1;
    const auto rowOf = [&](int line) { return static_cast<int>(std::trunc(static_cast<float>(line) / f.rowScale)); };
    // The line drawn into a row: the last whose own row is not below it.
    const auto lineOf = [&](int row) {
      int found = -1;
      for (int line = firstLine; line < firstLine + lines; line += c.infraredStep)
        if (rowOf(line) <= row) found = line;
      return found;
    };

    int first = 0;
    while (first < f.height && !f.drawnRows[first]) ++first;
    // The first scan comes before the frame's size is known.
    EXPECT_LE(first, rowOf(infrared ? 2 : 9));
    int rowsChecked = 0;
    for (int row = 0; row < f.height; ++row) {
      const std::vector<BYTE>& pixels = picture.rows[row];
      if (row < first) {
        for (int x = 0; x < f.width; ++x) ASSERT_EQ(pixels[x * picture.bits / 8], 0) << row;
        continue;
      }
      ASSERT_TRUE(f.drawnRows[row]) << row;
      const int line = lineOf(row);
      ASSERT_GE(line, firstLine) << row;
      EXPECT_EQ(f.rowRecords[row][0].index, c.detectorRecord) << row;
      for (int x : {1, 2, 4, 7, 299, 598}) {
        const int column = static_cast<int>(x * static_cast<double>(f.columnScale));
        if (infrared) {
          const int expected = 255 - window.synth.InfraredSample(2, c.infraredDetector, line / 2 + 1, column) / 4;
          ASSERT_EQ(pixels[x], expected) << "row " << row << " line " << line << " column " << x;
        } else {
          const int expected = window.synth.VisibleSample(line, column) / 4;
          ASSERT_EQ(pixels[x * picture.bits / 8 + (picture.bits == 32 ? 2 : 0)], expected)
              << "row " << row << " line " << line << " column " << x;
        }
      }
      ++rowsChecked;
    }
    EXPECT_GT(rowsChecked, f.height * 9 / 10);
  }
}

}  // namespace
