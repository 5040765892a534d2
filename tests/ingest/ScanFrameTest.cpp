#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "tests/ingest/ScanTestSupport.h"

namespace {

struct ScanResult {
  std::vector<std::unique_ptr<FILESNODE>> records;
  std::string report;
  int missing = 0, other = 0, good = 0;
};

// Writes the stream to a file and scans it to its end.
ScanResult FileScan(TestScanner& scanner, const TempFolder& folder, const std::vector<BYTE>& stream, int red,
                    int green, int blue, int grey, PLBmp* display, PLBmp* copy = nullptr) {
  const std::string path = folder.File("stream.gl0");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  ScanResult result;
  EXPECT_TRUE(scanner.Start(2, "", folder.Path(), path, red, green, blue, grey, copy, display, nullptr));
  EXPECT_TRUE(WaitUntilStopped(scanner));
  scanner.Stop();
  result.records = TakeRecords(scanner);
  scanner.GetMissingBlocksReport(&result.report);
  bool flags[4];
  int zero;
  scanner.GetCounters(&flags[0], &flags[1], &flags[2], &flags[3], &zero, &result.missing, &result.other,
                      &result.good);
  return result;
}

// One frame's file scanned to its end onto a display of its own.
struct DisplayScan {
  DisplayScan(const GvarSynthOptions& options, int red, int green, int blue, int grey) : synth(options) {
    result = FileScan(scanner, folder, synth.GenerateBytes(), red, green, blue, grey, &display);
  }

  CGvarSynth synth;
  TempFolder folder;
  TestScanner scanner;
  PLAnyBmp display;
  ScanResult result;
};

// The display row of a visible line, away from row boundaries where single
// precision could tip the other way; -1 for lines too close to call.
int RowOfLine(double line, double rowScale) {
  const double row = line / rowScale;
  if (std::fabs(row - std::round(row)) < 1e-3) return -1;
  return static_cast<int>(row);
}

TEST(ScanFrame, FileScanOfAGreyVisibleFrame) {
  GvarSynthOptions o = WholeFrame();
  o.texts = {{21, "FRAME NOTE", 50}};
  CGvarSynth synth(o);
  TempFolder folder;
  TestScanner scanner;
  LogCapture log;
  log.Attach(scanner);
  PLAnyBmp display, copy;
  ScanResult r = FileScan(scanner, folder, synth.GenerateBytes(), 1, 2, 3, 1, &display, &copy);

  ASSERT_EQ(r.records.size(), 1u);
  const FILESNODE& f = *r.records[0];
  EXPECT_EQ(f.currentLevel0Path, folder.File("stream.gl0"));
  EXPECT_EQ(f.finalLevel0Path, "");
  EXPECT_EQ(f.navigation.valid, 1);
  EXPECT_EQ(f.navigation.firstLine, 1);
  EXPECT_EQ(f.navigation.lastLine, 128);
  EXPECT_EQ(f.navigation.firstColumn, 1);
  EXPECT_EQ(f.navigation.lastColumn, 600);
  EXPECT_EQ(f.navigation.satelliteNumber, 13);
  EXPECT_EQ(f.navigation.imageFormat, 1);
  EXPECT_DOUBLE_EQ(f.navigation.subSatelliteLongitude, synth.SubSatLongitude());
  EXPECT_DOUBLE_EQ(f.navigation.GetScale(), 1.0);
  // 600 columns of 600 imager columns; 128 lines stretched by 1.748.
  EXPECT_EQ(f.width, 600);
  EXPECT_EQ(f.height, 223);
  EXPECT_FLOAT_EQ(f.columnScale, 1.0f);
  EXPECT_FLOAT_EQ(f.rowScale, 128.0f / 223.0f);
  EXPECT_EQ(f.imageTime.GetTime(), o.startTime);
  EXPECT_EQ(f.colour, 0);
  EXPECT_EQ(f.satellite, 13);
  EXPECT_EQ(f.displayChannel, 1);
  EXPECT_EQ(f.greyChannel, 1);
  EXPECT_EQ(f.calibrations[0].GetSpacecraft(), 13);
  EXPECT_GT(f.calibrations[0].GetM(), 0.0);
  EXPECT_EQ(f.calibrations[1].GetSpacecraft(), 0);
  EXPECT_EQ(log.Count("[SCAN] Stopping scan - frame end bit detected"), 1);
  EXPECT_EQ(log.Count("FRAME NOTE"), 1);
  EXPECT_EQ(scanner.GetStatusText(), "Idle");

  // The first scan comes before the frame geometry is known; every later
  // line is drawn on its own row.
  ASSERT_EQ(display.GetWidth(), 600);
  ASSERT_EQ(display.GetHeight(), 223);
  ASSERT_EQ(display.GetBitsPerPixel(), 8);
  BYTE** lines = display.GetLineArray();
  int checked = 0;
  for (int line = 9; line <= 128; ++line) {
    const int row = RowOfLine(line, 128.0 / 223.0);
    if (row < 0 || row > 222) continue;
    EXPECT_TRUE(f.drawnRows[row]) << row;
    for (int c : {0, 137, 299, 300, 599}) {
      ASSERT_EQ(lines[row][c], synth.VisibleSample(line, c) / 4) << "line " << line << " column " << c;
      ++checked;
    }
    EXPECT_EQ(f.rowRecords[row][0].index, 0);
    EXPECT_FLOAT_EQ(f.rowRecords[row][0].scale, 1.0f);
  }
  EXPECT_GT(checked, 500);
  EXPECT_FALSE(f.drawnRows[RowOfLine(3, 128.0 / 223.0)]);
  EXPECT_EQ(lines[RowOfLine(3, 128.0 / 223.0)][10], 0);

  // The copy for post-processing is the display as it ended.
  ASSERT_EQ(copy.GetWidth(), 600);
  ASSERT_EQ(copy.GetHeight(), 223);
  for (int y = 0; y < 223; ++y) ASSERT_EQ(std::memcmp(copy.GetLineArray()[y], lines[y], 600), 0) << y;

  // One scan of ten good imager blocks per documentation block, the block
  // 15 after scan 1 and the idle blocks of every scan counted as other.
  EXPECT_EQ(r.good, 160);
  EXPECT_EQ(r.missing, 0);
  EXPECT_EQ(r.report, "Line\tBlocks");

  // A read hands over what came since the last one: the main window adds
  // the counts up, so a second read must not give them again.
  bool flags[4] = {true, true, true, true};
  int counts[4] = {-1, -1, -1, -1};
  ASSERT_TRUE(scanner.GetCounters(&flags[0], &flags[1], &flags[2], &flags[3], &counts[0], &counts[1], &counts[2],
                                  &counts[3]));
  for (bool flag : flags) EXPECT_FALSE(flag);
  for (int count : counts) EXPECT_EQ(count, 0);
}

TEST(ScanFrame, InfraredGreyIsInvertedAndDrawnOnTwoRowsPerLine) {
  // GOES 13 channel 4: block 2, its first detector line, detector record 4.
  DisplayScan s(WholeFrame(13), 0, 0, 0, 4);
  ASSERT_EQ(s.result.records.size(), 1u);
  const FILESNODE& f = *s.result.records[0];
  EXPECT_EQ(f.displayChannel, 4);
  EXPECT_EQ(f.navigation.imageFormat, 4);
  EXPECT_FLOAT_EQ(f.columnScale, 0.25f);
  EXPECT_FLOAT_EQ(f.rowScale, 0.25f * 128.0f / 223.0f);
  EXPECT_EQ(f.calibrations[0].GetSpacecraft(), 13);
  ASSERT_EQ(s.display.GetBitsPerPixel(), 8);

  BYTE** lines = s.display.GetLineArray();
  const double rowScale = 0.25 * 128.0 / 223.0;
  int checked = 0;
  // Block 2 of scan k arrives after scan k-1's last visible line 8(k-1):
  // infra-red lines 2(k-1) and 2(k-1)+1.
  for (int k = 2; k <= 16; ++k) {
    for (int pass = 0; pass < 2; ++pass) {
      const int row = RowOfLine(2 * (k - 1) + pass, rowScale);
      if (row < 0 || row > 222) continue;
      EXPECT_TRUE(f.drawnRows[row]);
      for (int c : {0, 1, 2, 3, 4, 301, 599}) {
        ASSERT_EQ(lines[row][c], 255 - s.synth.InfraredSample(2, 1, k, c / 4) / 4) << "scan " << k << " column " << c;
        ++checked;
      }
      EXPECT_EQ(f.rowRecords[row][0].index, 4);
      EXPECT_FLOAT_EQ(f.rowRecords[row][0].bias, s.synth.Options().bias[4]);
      EXPECT_FLOAT_EQ(f.rowRecords[row][0].scale, s.synth.Options().scale[4]);
      EXPECT_EQ(f.rowRecords[row][2].index, 4);
    }
  }
  EXPECT_GT(checked, 150);
}

TEST(ScanFrame, ColourCompositeOfVisibleAndInfrared) {
  // Red visible, green channel 2 (block 1), blue channel 4 (block 2).
  DisplayScan s(WholeFrame(13), 1, 2, 4, 0);
  ASSERT_EQ(s.result.records.size(), 1u);
  const FILESNODE& f = *s.result.records[0];
  EXPECT_EQ(f.colour, 1);
  EXPECT_EQ(f.displayChannel, 1);
  EXPECT_EQ(f.redChannel, 1);
  EXPECT_EQ(f.greenChannel, 2);
  EXPECT_EQ(f.blueChannel, 4);
  EXPECT_EQ(f.calibrations[1].GetSpacecraft(), 13);
  EXPECT_EQ(f.calibrations[2].GetSpacecraft(), 13);
  ASSERT_EQ(s.display.GetBitsPerPixel(), 32);

  BYTE** lines = s.display.GetLineArray();
  int checked = 0;
  for (int line = 9; line <= 128; ++line) {
    const int row = RowOfLine(line, 128.0 / 223.0);
    if (row < 0 || row > 222) continue;
    const int k = (line + 7) / 8;
    const int id = line - 8 * k + 10;
    const int detector = id < 7 ? 1 : 2;
    for (int c : {0, 5, 150, 433, 599}) {
      const BYTE* p = lines[row] + 4 * c;
      ASSERT_EQ(p[2], s.synth.VisibleSample(line, c) / 4) << line << " " << c;
      ASSERT_EQ(p[1], 255 - s.synth.InfraredSample(1, detector, k, c / 4) / 4) << line << " " << c;
      ASSERT_EQ(p[0], 255 - s.synth.InfraredSample(2, detector, k, c / 4) / 4) << line << " " << c;
      ASSERT_EQ(p[3], 0xFF);
      ++checked;
    }
    EXPECT_EQ(f.rowRecords[row][0].index, 0);
    EXPECT_EQ(f.rowRecords[row][1].index, detector - 1);
    EXPECT_EQ(f.rowRecords[row][2].index, detector + 3);
  }
  EXPECT_GT(checked, 300);
  // An undrawn row keeps the opaque black the image was made with.
  const BYTE* undrawn = lines[RowOfLine(3, 128.0 / 223.0)];
  EXPECT_EQ(undrawn[0] | undrawn[1] | undrawn[2], 0);
  EXPECT_EQ(undrawn[3], 0xFF);
}

TEST(ScanFrame, ChannelSixOfGoes13DrawsAsNoData) {
  DisplayScan s(WholeFrame(13), 0, 0, 0, 6);
  ASSERT_EQ(s.result.records.size(), 1u);
  BYTE** lines = s.display.GetLineArray();
  int drawn = 0;
  for (int y = 0; y < s.display.GetHeight(); ++y) {
    if (!s.result.records[0]->drawnRows[y]) continue;
    ++drawn;
    for (int x = 0; x < s.display.GetWidth(); ++x) ASSERT_EQ(lines[y][x], 0);
  }
  EXPECT_GT(drawn, 10);
}

TEST(ScanFrame, AFrameTooSmallForTheDisplayMakesNoImage) {
  GvarSynthOptions o = WholeFrame();
  o.scans = 2;
  o.columns = 20000;  // 16 lines at 33 columns per display column: no row
  DisplayScan s(o, 0, 0, 0, 1);
  ASSERT_EQ(s.result.records.size(), 1u);
  EXPECT_EQ(s.result.records[0]->width, 0);
  EXPECT_EQ(s.result.records[0]->height, 0);
  EXPECT_EQ(s.result.records[0]->navigation.lastColumn, 20000);
}

std::vector<BYTE> Concatenate(std::vector<std::vector<BYTE>> parts) {
  std::vector<BYTE> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The image control's side of the display interface, recording what the
// scan thread asked of it.
class FakeScanDisplay : public IGvarScanDisplay {
 public:
  bool Lock(unsigned) override {
    if (refuseLock) return false;
    if (lockDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lockDelayMs));
    ++locks;
    return true;
  }
  void Unlock() override { ++unlocks; }
  void CreateImage(int width, int height, int bitsPerPixel) override {
    created.push_back({width, height, bitsPerPixel});
    bitmap.Create(width, height, PLPixelFormat::FromName(bitsPerPixel == 32 ? "X8B8G8R8" : "I8"));
  }
  PLBmp* GetImage() override { return &bitmap; }
  void ClearImage() override { ++clears; }
  void Refresh() override { ++refreshes; }
  void ScrollTo(int x, int y) override { scrolls.push_back({x, y}); }
  int GetClientHeight() override { return 100; }

  bool refuseLock = false;
  int lockDelayMs = 0;
  int locks = 0, unlocks = 0, clears = 0, refreshes = 0;
  std::vector<std::array<int, 3>> created;
  std::vector<std::array<int, 2>> scrolls;
  PLAnyBmp bitmap;
};

TEST(ScanFrame, DrawsThroughTheImageControl) {
  GvarSynthOptions tiny = WholeFrame();
  tiny.scans = 2;
  tiny.columns = 20000;  // too few lines for one display row
  struct Case {
    const char* name;
    GvarSynthOptions frame;
    bool refuseLock;
    int width, height, clears;
  } cases[] = {
      {"drawn", WholeFrame(), false, 600, 223, 0},
      // Without the control's lock nothing is created or drawn.
      {"lock refused", WholeFrame(), true, 0, 0, 0},
      // No image: the control's image is cleared at the end of the frame.
      {"no rows", tiny, false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGvarSynth synth(c.frame);
    TempFolder folder;
    const std::string path = folder.File("stream.gl0");
    ASSERT_TRUE(synth.WriteFile(path));
    TestScanner scanner;
    FakeScanDisplay control;
    control.refuseLock = c.refuseLock;
    ASSERT_TRUE(scanner.Start(2, "", folder.Path(), path, 0, 0, 0, 1, nullptr, nullptr, &control));
    ASSERT_TRUE(WaitUntilStopped(scanner));
    scanner.Stop();
    auto records = TakeRecords(scanner);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->width, c.width);
    EXPECT_EQ(records[0]->height, c.height);
    EXPECT_EQ(control.locks, control.unlocks);
    EXPECT_EQ(control.clears, c.clears);
    if (c.width == 0) {
      EXPECT_TRUE(control.created.empty());
      EXPECT_TRUE(control.scrolls.empty());
      continue;
    }
    ASSERT_EQ(control.created.size(), 1u);
    EXPECT_EQ(control.created[0], (std::array<int, 3>{600, 223, 8}));
    // Rows below the visible height scroll the newest row into view; the
    // last lines of the frame reach the last row.
    ASSERT_FALSE(control.scrolls.empty());
    for (const auto& scroll : control.scrolls) EXPECT_EQ(scroll[0], 0);
    // Line 57 is drawn into rows 99 and 100, line 58's row being 101.
    EXPECT_EQ(control.scrolls.front()[1], RowOfLine(58, 128.0 / 223.0) - 1 - 100 + 1);
    EXPECT_EQ(control.scrolls.back()[1], 222 - 100 + 1);
    EXPECT_GT(control.refreshes, 1);
    const int row = RowOfLine(64, 128.0 / 223.0);
    ASSERT_GE(row, 0);
    EXPECT_EQ(control.bitmap.GetLineArray()[row][300], synth.VisibleSample(64, 300) / 4);
  }
}

TEST(ScanFrame, ColourCompositeOfAFrameLargerThanTheStreamBuffersKeepsEachPlanesLine) {
  // Full-width blocks: the file runs through many stream buffers. The
  // infra-red lines of blocks 1 and 2 are drawn with the visible blocks after
  // them, while a slow control lets the acquisition read far ahead.
  GvarSynthOptions o = WholeFrame(13);
  o.scans = 48;
  o.columns = 20836;
  CGvarSynth synth(o);
  TempFolder folder;
  const std::string path = folder.File("stream.gl0");
  ASSERT_TRUE(synth.WriteFile(path));
  TestScanner scanner;
  FakeScanDisplay control;
  control.lockDelayMs = 10;
  ASSERT_TRUE(scanner.Start(2, "", folder.Path(), path, 1, 2, 4, 0, nullptr, nullptr, &control));
  ASSERT_TRUE(WaitUntilStopped(scanner));
  scanner.Stop();
  auto records = TakeRecords(scanner);
  ASSERT_EQ(records.size(), 1u);
  const FILESNODE& f = *records[0];
  ASSERT_EQ(control.bitmap.GetBitsPerPixel(), 32);
  BYTE** lines = control.bitmap.GetLineArray();
  const double visibleStep = f.columnScale, infraredStep = f.columnScale * 0.25;
  std::vector<bool> seen(static_cast<std::size_t>(f.height), false);
  int rows = 0;
  for (int line = 1; line <= 8 * o.scans; ++line) {
    // The first line of a row draws it.
    const int row = static_cast<int>(std::trunc(static_cast<float>(line) / f.rowScale));
    if (row >= f.height || seen[row]) continue;
    seen[row] = true;
    ASSERT_TRUE(f.drawnRows[row]) << row;
    const int k = (line + 7) / 8;
    const int detector = line - 8 * k + 10 < 7 ? 1 : 2;
    const int start = (detector - 1) * (o.columns / 4);
    for (int c = 0; c < 600; ++c) {
      const BYTE* p = lines[row] + 4 * c;
      const int infrared = static_cast<int>(start + c * infraredStep) - start;
      ASSERT_EQ(p[2], synth.VisibleSample(line, static_cast<int>(c * visibleStep)) / 4) << line << " " << c;
      ASSERT_EQ(p[1], 255 - synth.InfraredSample(1, detector, k, infrared) / 4) << line << " " << c;
      ASSERT_EQ(p[0], 255 - synth.InfraredSample(2, detector, k, infrared) / 4) << line << " " << c;
    }
    ++rows;
  }
  EXPECT_GT(rows, 15);
}

TEST(ScanFrame, FrameDecisions) {
  GvarSynthOptions open = WholeFrame();
  open.scans = 4;
  open.frameEndBit = false;
  GvarSynthOptions moved = open;
  moved.firstLine = 41;
  GvarSynthOptions twoFrames = open;
  twoFrames.frames = 2;
  GvarSynthOptions idle = open;
  idle.sadBlocksPerScan = 6;
  GvarSynthOptions ended = open;
  ended.frameEndBit = true;
  ended.frames = 3;

  // Documentation blocks with nothing between them: the block counter for
  // id 240 passes 3000 within one image.
  GvarSynthOptions small = open;
  CGvarSynth smallSynth(small);
  std::vector<BYTE> overrun;
  {
    auto doc = smallSynth.MakeDocumentationBlock(0, 0, false);
    std::vector<BYTE> shortDoc(doc.begin(), doc.begin() + 90 + 300);
    for (int copy = 0; copy < 3; ++copy) shortDoc[30 * copy + 2] = 300 >> 8, shortDoc[30 * copy + 3] = 300 & 0xFF;
    for (int i = 0; i < 3010; ++i) overrun.insert(overrun.end(), shortDoc.begin(), shortDoc.end());
  }

  struct Case {
    const char* name;
    std::vector<BYTE> stream;
    int maxIdle;
    const char* line;
    int records;
  } cases[] = {
      {"format", Concatenate({CGvarSynth(open).GenerateBytes(), CGvarSynth(moved).GenerateBytes()}), 4000,
       "[SCAN] Stopping scan - new image format detected", 1},
      {"start time", CGvarSynth(twoFrames).GenerateBytes(), 4000, "[SCAN] Stopping scan - frame start time changed", 1},
      {"end bit", CGvarSynth(ended).GenerateBytes(), 4000, "[SCAN] Stopping scan - frame end bit detected", 1},
      {"exit", CGvarSynth(open).GenerateBytes(), 4000, "[SCAN] Stopping scan - exit routine", 1},
      // The idle limit ends each image but not the scan: every scan of the
      // file begins an image anew.
      {"idle", CGvarSynth(idle).GenerateBytes(), 5, "[SCAN] Stopping scan - SAD block count has exceeded 5", 5},
      // After the overrun the next documentation block begins an image that
      // the end of the file finishes.
      {"overrun", overrun, 4000, "[SCAN] Stopping scan - block overrun seen", 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    TestScanner scanner;
    LogCapture log;
    log.Attach(scanner);
    GVAR_SCAN_SETTINGS settings;
    settings.maxIdleBlocks = c.maxIdle;
    scanner.SetStationSettings(settings);
    PLAnyBmp display;
    ScanResult r = FileScan(scanner, folder, c.stream, 0, 0, 0, 1, &display);
    EXPECT_GE(log.Count(c.line), 1);
    EXPECT_EQ(static_cast<int>(r.records.size()), c.records);
    EXPECT_EQ(log.CountPrefix("[SCAN] Stopping scan - "), c.records);
  }
}

TEST(ScanFrame, MissingBlocksAreReportedPerLine) {
  GvarSynthOptions o = WholeFrame();
  o.scans = 6;
  o.sadBlocksPerScan = 0;
  o.block15 = false;
  o.frameEndBit = false;
  CGvarSynth plan(o);
  plan.GenerateBytes();
  // Index of block id of scan k.
  auto indexOf = [&](int scan, int id) {
    for (const auto& b : plan.Blocks())
      if (b.scan == scan && b.id == id) return b.index;
    return -1;
  };
  o.faults.missingBlocks = {indexOf(3, 6), indexOf(3, 7), indexOf(4, 10), indexOf(5, 9), indexOf(5, 10),
                            indexOf(6, 240), indexOf(6, 1), indexOf(6, 2)};
  DisplayScan s(o, 0, 0, 0, 1);
  // Each entry carries the visible line of the block that showed the gap:
  // scan 3: 1-5 then 8 (line 22): "6-7"; scan 4: 1-9 then the documentation
  // block (line 31): "10"; scans 5-6: 1-8, then block 3 of scan 6 (line
  // 41): "9-2".
  EXPECT_EQ(s.result.report, "Line\tBlocks\r\n22\t6-7\r\n31\t10\r\n41\t9-2");
  EXPECT_EQ(s.result.missing, 2 + 1 + 4);
}

TEST(ScanFrame, ReScanOfAFrameWithoutTheMacroAreaHandsOverAnEmptyRecord) {
  FrameReScan r;
  // The last line lies beyond the frame.
  ASSERT_TRUE(r.Run({.lines = {1, 500}, .pixels = {1, 600}, .size = {300, 100}, .grey = 1}));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.log.Count("[SCAN] Stopping macro scan - exit routine"), 1);
  for (int y = 0; y < kGvarMaxDisplayRows; ++y) ASSERT_FALSE(r.records[0]->drawnRows[y]);
  EXPECT_EQ(r.records[0]->currentLevel0Path, r.path);
}

TEST(ScanFrame, ReScanDrawsTheMacroAreaAtItsSize) {
  FrameReScan r;
  // Two product columns per imager column, and rows closer than lines: each
  // line is drawn twice.
  ASSERT_TRUE(r.Run({.lines = {1, 128}, .pixels = {101, 400}, .size = {600, 460}, .grey = 1}));
  ASSERT_EQ(r.records.size(), 1u);
  ASSERT_EQ(r.display.GetWidth(), 600);
  ASSERT_EQ(r.display.GetHeight(), 460);
  const double rowScale = 0.5 / 1.748;
  BYTE** lines = r.display.GetLineArray();
  int checked = 0;
  for (int line = 9; line <= 128; ++line) {
    const int row = RowOfLine(line, rowScale);
    if (row < 0 || row >= 459) continue;
    for (int c : {0, 75, 599}) {
      const int expected = r.synth.VisibleSample(line, 100 + c / 2) / 4;
      ASSERT_EQ(lines[row][c], expected) << line << " " << c;
      ASSERT_EQ(lines[row + 1][c], expected) << line << " " << c;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(ScanFrame, ReScanToAnEmptyProductDrawsNothing) {
  for (const auto& size : {std::array<int, 2>{0, 100}, std::array<int, 2>{300, 0}}) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    FrameReScan r;
    ASSERT_TRUE(r.Run({.lines = {1, 128}, .pixels = {1, 600}, .size = size, .grey = 4}));
    const auto& records = r.records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->width, 0);
    EXPECT_EQ(records[0]->height, 0);
    for (int y = 0; y < kGvarMaxDisplayRows; ++y) ASSERT_FALSE(records[0]->drawnRows[y]) << y;
  }
}

}  // namespace
