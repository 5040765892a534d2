/*
 * Most tests here push single blocks through a scanner with Feed and then read back what the
 * scanner made of them through its getters. A synthesiser builds the blocks from a set of options,
 * so the same options also supply the expected values. Damage is done by hand on the finished
 * bytes, after the synthesiser has made them. A scanner carries its counts, documentation state
 * and frame geometry from one block to the next, so the order of the feeds within a test is part
 * of what it checks.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "tests/ingest/ScanTestSupport.h"

namespace {

// The block step with a level 0 file, and the frame geometry.
class BlockScanner : public TestScanner {
 public:
  // The new file's path, or "" when none could be made.
  std::string CreateLevel0File(const std::string& folder) {
    return m_level0File.Create(folder) ? m_level0File.Path() : std::string();
  }
  bool Level0FileOpen() const { return m_level0File.IsOpen(); }
  // Calls the block step directly with the level 0 file attached. The block must not be empty, as
  // its first byte is taken as the id; ids 1 to 10 are flagged as imager blocks, so a
  // documentation block, id 240, is not. The step clears *writing when a write fails, while the
  // return value reports separately whether the block was handled.
  bool FeedWriting(const std::vector<BYTE>& block, bool* writing) {
    bool ok = true;
    const int id = block[0];
    HandleBlock(block.data(), static_cast<int>(block.size()), id, id >= 1 && id <= 10, writing, &m_level0File, &ok);
    return ok;
  }
  int FrameFirstLine() const { return m_frameFirstLine; }
  int FrameFirstColumn() const { return m_frameFirstColumn; }
};

// Keeps the process's file-size limit low while it lives, so that a write
// past it fails as it would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    // The default action of SIGXFSZ ends the process, so it has to be ignored before the limit
    // drops; an oversized write then returns an error instead.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values leaves the hard limit alone. Only the soft one is lowered, and
    // a process may raise that again without privileges.
    rlimit r = m_old;
    r.rlim_cur = bytes;
    m_set = setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  // Undone in reverse order: while the low limit still holds, the signal stays ignored.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  // A copy would restore the limit and the handler a second time, possibly in the middle of
  // another object's life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return m_set; }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = SIG_DFL;
  bool m_set = false;
};

// Two scans of eight visible lines, 64 columns wide: 16 lines in all, enough for block tests and
// quick to build.
GvarSynthOptions SmallFrame(int satellite = 13) {
  GvarSynthOptions o;
  o.satellite = satellite;
  o.scans = 2;
  o.columns = 64;
  return o;
}

TEST(ScanBlock, SpacecraftNameFollowsTheMostFrequentValidId) {
  TestScanner scanner;
  std::string name;
  int number = -1;
  scanner.GetSpacecraftName(&name, &number);
  EXPECT_EQ(name, "Unknown");
  EXPECT_EQ(number, 0);

  // Ten valid blocks each make a tie. Satellite 14 comes first in every round, yet 13 is expected,
  // so being seen first does not decide it.
  CGvarSynth goes13(SmallFrame(13)), goes14(SmallFrame(14));
  for (int i = 0; i < 10; ++i) {
    scanner.Feed(goes14.MakeDocumentationBlock(0, i, false));
    scanner.Feed(goes13.MakeDocumentationBlock(0, i, false));
  }
  scanner.GetSpacecraftName(&name, &number);
  EXPECT_EQ(name, "GOES 13 (N)");
  EXPECT_EQ(number, 13);

  // Blocks whose checksum fails are not counted.
  auto bad = goes14.MakeDocumentationBlock(0, 0, false);
  // Byte 5 of the data, behind the 90-byte header. The checksum is an exclusive-or over the data,
  // so one flipped bit is enough to break it.
  bad[90 + 5] ^= 0x10;
  // Were these five counted, 14 would lead by 15 to 10 and the name would change.
  for (int i = 0; i < 5; ++i) scanner.Feed(bad);
  EXPECT_FALSE(scanner.DocumentationValid());
  scanner.GetSpacecraftName(&name, &number);
  EXPECT_EQ(number, 13);
}

TEST(ScanBlock, DetectorRecordsTakeTheirFloors) {
  GvarSynthOptions o = SmallFrame();
  // Zero lies below every floor, so each value not set again below must come back as its
  // replacement.
  for (int j = 0; j < 7; ++j) o.bias[j] = o.scale[j] = 0.0f;
  o.bias[0] = 60.0f;   // at the threshold: kept
  o.scale[1] = 199.5f; // below: replaced
  o.scale[4] = 4.0f;
  o.scale[5] = 3.9f;
  o.bias[6] = -12.5f;
  CGvarSynth synth(o);
  TestScanner scanner;
  scanner.Feed(synth.MakeDocumentationBlock(0, 0, false));
  const auto& r = scanner.DetectorRecords();
  EXPECT_FLOAT_EQ(r[0].bias, 60.0f);
  EXPECT_FLOAT_EQ(r[1].bias, 68.2167f);
  EXPECT_FLOAT_EQ(r[1].scale, 227.3889f);
  EXPECT_FLOAT_EQ(r[2].bias, 29.1287f);
  EXPECT_FLOAT_EQ(r[3].scale, 38.8383f);
  EXPECT_FLOAT_EQ(r[4].scale, 4.0f);
  EXPECT_FLOAT_EQ(r[5].scale, 5.2285f);
  // Record 4 keeps its scale of 4.0 but not its bias of 0: the two values of a record are judged
  // separately.
  EXPECT_FLOAT_EQ(r[4].bias, 15.6854f);
  EXPECT_FLOAT_EQ(r[6].bias, 16.5892f);
  EXPECT_FLOAT_EQ(r[6].scale, 5.5297f);
  for (int j = 0; j < 7; ++j) EXPECT_EQ(r[j].index, j);
}

TEST(ScanBlock, NavigationAndTimeFromTheDocumentationBlock) {
  GvarSynthOptions o = SmallFrame();
  o.firstLine = 101;
  o.firstColumn = 7;
  o.subSatLongitude = -75.25;
  o.subSatLatitude = -0.5;
  o.documentationValue1 = -3;
  o.documentationValue2 = 1234;
  CGvarSynth synth(o);
  TestScanner scanner;
  auto doc = synth.MakeDocumentationBlock(0, 0, false);
  scanner.Feed(doc);
  scanner.Feed(doc);

  CGVARNavigation nav;
  scanner.FillNavigation(&nav);
  EXPECT_EQ(nav.valid, 1);
  EXPECT_EQ(nav.firstLine, 101);
  EXPECT_EQ(nav.lastLine, synth.LastLine());
  EXPECT_EQ(nav.firstColumn, 7);
  EXPECT_EQ(nav.lastColumn, synth.LastColumn());
  // Half of the 16 lines past the first one: 101 + 8 = 109.
  EXPECT_EQ(nav.referenceLine, 101 + synth.Lines() / 2);
  EXPECT_DOUBLE_EQ(nav.subSatelliteLongitude, -75.25);
  EXPECT_DOUBLE_EQ(nav.subSatelliteLatitude, -0.5);
  EXPECT_EQ(nav.documentationValue1, -3);
  EXPECT_EQ(nav.documentationValue2, 1234);
  // The second valid block in a row sets the frame geometry.
  EXPECT_EQ(scanner.FrameLines(), synth.Lines());

  CUtcTime t;
  ASSERT_TRUE(scanner.GetBlockTime(6, &t));
  EXPECT_EQ(t.GetTime(), o.startTime);
  // Code 6 unreadable: code 5 stands in for it.
  for (int i = 0; i < 8; ++i) doc[kGvarHeaderSize + gvar_doc::kTimeCodes + gvar_doc::kTimeCodeSize * 6 + i] = 0;
  scanner.Feed(doc);
  ASSERT_TRUE(scanner.GetBlockTime(6, &t));
  EXPECT_EQ(t.GetTime(), o.startTime);
  for (int i = 0; i < 8; ++i) doc[kGvarHeaderSize + gvar_doc::kTimeCodes + gvar_doc::kTimeCodeSize * 5 + i] = 0;
  scanner.Feed(doc);
  // Both codes are now zero bytes, which give year 0 and day 0 and so no time. The good times of
  // the earlier blocks must not be handed out in their place.
  EXPECT_FALSE(scanner.GetBlockTime(6, &t));
  EXPECT_FALSE(scanner.GetBlockTime(5, &t));

  doc[90 + 5] ^= 1;
  scanner.Feed(doc);
  EXPECT_EQ(scanner.MakeLevel0FileName(true), "?");  // the checksum fails
  // An intact block brings the name back; the failed one leaves no lasting mark.
  scanner.Feed(synth.MakeDocumentationBlock(0, 0, false));
  char expected[64];
  std::snprintf(expected, sizeof expected, "GV_13_%05d%05d%05d%05d_75.gl0", 101, synth.LastLine(), 7, synth.LastColumn());
  EXPECT_EQ(scanner.MakeLevel0FileName(true), expected);
}

TEST(ScanBlock, DamagedDocumentationBlocksAreReadOnlyAsFarAsTheyGo) {
  TestScanner scanner;
  CGvarSynth synth(SmallFrame());
  scanner.Feed(synth.MakeDocumentationBlock(0, 0, false));
  ASSERT_TRUE(scanner.DocumentationValid());
  // Shorter than its checksum: invalid, and the reals past its end read as
  // missing, not as the previous block's bytes.
  for (int length : {3, 100, 278, 6000}) {
    std::vector<BYTE> data(length, 0);
    // With all other bytes zero, 0xFF at offset 277 is the correct checksum. A length of 278 is
    // therefore the shortest that can be valid.
    if (length > 277) data[277] = 0xFF;
    scanner.Feed(GvarMakeBlock(240, 8, static_cast<WORD>(length), data));
    EXPECT_EQ(scanner.DocumentationValid(), length > 277) << length;
    // A scale that is missing or zero is below its floor, so the replacement shows here for each
    // of the lengths.
    EXPECT_FLOAT_EQ(scanner.DetectorRecords()[0].scale, 227.3889f) << length;
  }
  // A block shorter than its header.
  scanner.Feed(std::vector<BYTE>{240, 8});
  EXPECT_FALSE(scanner.DocumentationValid());
}

TEST(ScanBlock, TextMessagesAreCollectedAndLogged) {
  TestScanner scanner;
  LogCapture log;
  log.Attach(scanner);
  std::string body(500, 'x');
  scanner.Feed(GvarMakeTextBlock({21, body, 52}));
  scanner.Feed(GvarMakeTextBlock({10, "NOT SHOWN", 51}));
  scanner.Feed(GvarMakeTextBlock({10, "GIMTACS BULLETIN", 50}));
  // The text is cut to 90 characters, and the line end overwrites characters 12 and 13 rather than
  // being inserted: 12 + 2 + 76 = 90.
  const std::string first = std::string(12, 'x') + "\r\n" + std::string(76, 'x');
  // Messages are joined without a separator, and the one of kind 51 is left out. In the bulletin
  // the letters "ET" sit at positions 12 and 13 and give way to the line end.
  EXPECT_EQ(scanner.GetText(), first + "GIMTACS BULL\r\nIN");
  const auto lines = log.Lines();
  // Each of the two shown messages logs three lines: a heading, the text and an end mark.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[SCAN] --------------- MESSAGE");
  EXPECT_EQ(lines[1], first);
  EXPECT_EQ(lines[2], "[SCAN] --------------- END-MESSAGE");
  EXPECT_EQ(lines[4], "GIMTACS BULL\r\nIN");
}

// The synthesiser's texts come out of the scanner as they went in, line by
// line: nothing falls on the positions the scanner turns into line ends.
TEST(ScanBlock, LaidOutTextsKeepEveryLineWhole) {
  // The first row holds 12 characters and later ones 78, the 80 between breaks less the two the
  // line end takes. A line too long for the first row starts on the second, which leaves the first
  // blank. The row from "today," to "and" is exactly 78 characters, the fullest a row can be.
  const std::string words =
      "GIMTACS BULLETIN: the imager of the synthesised satellite sees a quiet disc today, with no eclipse and no "
      "manoeuvre planned; schedules follow as usual and every line of this text stays whole.";
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // as the text view shows them, blanks at the ends dropped
  } cases[] = {
      {"Hello from the synthesiser", {"", "Hello from the synthesiser"}},
      {"SHORT", {"SHORT"}},
      {"Line one\nLine two", {"Line one", "Line two"}},
      {words,
       {"", "GIMTACS BULLETIN: the imager of the synthesised satellite sees a quiet disc",
        "today, with no eclipse and no manoeuvre planned; schedules follow as usual and",
        "every line of this text stays whole."}},
  };
  for (const Case& c : cases) {
    TestScanner scanner;
    // Type 10 is the one type not cut to 90 characters, which the longest case needs.
    scanner.Feed(GvarMakeTextBlock({10, GvarLayOutText(c.text), 50}));
    const std::string shown = scanner.GetText();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = shown.find("\r\n", start);
      std::string line = shown.substr(start, end == std::string::npos ? std::string::npos : end - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // Stored before the end test, so that the last row, which has no line end after it, is kept
      // too.
      lines.push_back(line);
      if (end == std::string::npos) break;
      start = end + 2;
    }
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(ScanBlock, IdleBlocksCountUntilAnotherBlockArrives) {
  TestScanner scanner;
  for (int i = 0; i < 3; ++i) scanner.Feed(GvarMakeSadBlock(100));
  EXPECT_EQ(scanner.SadCounter(), 3);
  scanner.Feed(GvarMakeTextBlock({10, "TEXT", 50}));
  // A text block shares id 11 with the idle blocks, so it neither adds to the idle count nor
  // resets it; block 15 does reset it.
  EXPECT_EQ(scanner.SadCounter(), 3);
  scanner.Feed(GvarMakeBlock15());
  EXPECT_EQ(scanner.SadCounter(), 0);

  std::array<DWORD, 32> counters{};
  ASSERT_TRUE(scanner.GetBlockIdCounters(&counters));
  // Three idle blocks and one text block.
  EXPECT_EQ(counters[11], 4u);
  EXPECT_EQ(counters[15], 1u);
}

TEST(ScanBlock, ViewChannelsOutsideTheImagerAreRefused) {
  TestScanner scanner;
  EXPECT_TRUE(scanner.SetViewChannels(1, 2, 6, 0));
  // Channels run from 0 to 6; 7 and -1 lie just outside.
  EXPECT_FALSE(scanner.SetViewChannels(1, 2, 3, 7));
  EXPECT_FALSE(scanner.SetViewChannels(-1, 2, 3, 0));
  PLAnyBmp display;
  EXPECT_FALSE(scanner.Start(2, "", "/nonexistent", "/nonexistent/x.gl0", 1, 1, 1, 9, nullptr, &display, nullptr));
  EXPECT_TRUE(scanner.IsStopped());
}

TEST(ScanBlock, ImagerBlocksWithShortDataDrawNothingStale) {
  // Line documentation promising more samples than the block carries.
  TestScanner scanner;
  CGvarSynth synth(SmallFrame());
  scanner.Feed(synth.MakeDocumentationBlock(0, 0, false));
  auto block = synth.MakeImagerBlock(3, 1);
  // Keeps the 90-byte header and 30 bytes of data, so the samples run out almost at once. The
  // second cut, to 50 bytes, ends inside the header itself.
  block.resize(90 + 20 + 10);
  scanner.Feed(block);
  block.resize(50);
  scanner.Feed(block);
  // There is no value to compare: the test passes when both feeds return.
  SUCCEED();
}

TEST(ScanBlock, BlocksAreCountedByIdAndOnlyCountedOnesAreArrivals) {
  TestScanner scanner;
  CGvarSynth synth(SmallFrame());
  const auto arrived = [&scanner] {
    bool flags[4] = {};
    int n[4];
    EXPECT_TRUE(scanner.GetCounters(&flags[0], &flags[1], &flags[2], &flags[3], &n[0], &n[1], &n[2], &n[3]));
    return flags[1];
  };
  // Reading the flags clears them, so this first call drops whatever was pending; the two reads
  // after the documentation block give true, then false.
  arrived();
  scanner.Feed(synth.MakeDocumentationBlock(0, 0, false));
  EXPECT_TRUE(arrived());
  EXPECT_FALSE(arrived());
  // Id 40 has no slot among the 32 counters, so it is no arrival either. Id 240 is counted in slot
  // 0.
  scanner.Feed(GvarMakeBlock(40, 8, 300, std::vector<BYTE>(300, 0)));
  EXPECT_FALSE(arrived());
  scanner.Feed(GvarMakeBlock15());
  EXPECT_TRUE(arrived());

  std::array<DWORD, 32> counters{};
  ASSERT_TRUE(scanner.GetBlockIdCounters(&counters));
  std::array<DWORD, 32> expected{};
  expected[0] = 1;  // the documentation block
  expected[15] = 1;
  EXPECT_EQ(counters, expected);
}

TEST(ScanBlock, FrameGeometryAndLineTablesNeedValidDocumentation) {
  GvarSynthOptions a = SmallFrame();
  a.firstLine = 101;
  a.firstColumn = 7;
  // The two frames differ in first line and first column, so each number the scanner keeps shows
  // which block it came from.
  GvarSynthOptions b = a;
  b.firstLine = 201;
  b.firstColumn = 9;
  CGvarSynth synthA(a), synthB(b);
  auto badA = synthA.MakeDocumentationBlock(0, 0, false);
  badA[90 + 5] ^= 1;

  BlockScanner scanner;
  std::array<DWORD, 31> widths{};
  scanner.Feed(badA);
  scanner.Feed(synthA.MakeImagerBlock(3, 1));
  ASSERT_TRUE(scanner.GetLineDocumentationTable(&widths));
  // The table is indexed by block id less one. An imager block that follows invalid documentation
  // leaves its entry at zero.
  EXPECT_EQ(widths[3 - 1], 0u);

  // A valid block after an invalid one does not start a frame.
  scanner.Feed(synthB.MakeDocumentationBlock(0, 0, false));
  EXPECT_EQ(scanner.FrameLines(), 0);
  // The next one does, with the first column of the block before it.
  scanner.Feed(synthA.MakeDocumentationBlock(0, 0, false));
  EXPECT_EQ(scanner.FrameFirstLine(), 101);
  EXPECT_EQ(scanner.FrameLines(), synthA.Lines());
  EXPECT_EQ(scanner.FrameFirstColumn(), 9);

  scanner.Feed(synthA.MakeImagerBlock(3, 1));
  scanner.Feed(synthA.MakeImagerBlock(1, 1));
  ASSERT_TRUE(scanner.GetLineDocumentationTable(&widths));
  EXPECT_EQ(widths[3 - 1], 64u);
  EXPECT_EQ(widths[1 - 1], 16u);  // four infra-red detector lines per block
}

// Latitude is held within 180 degrees either way and longitude within 360. Values on the bound,
// such as 360.0, pass unchanged.
TEST(ScanBlock, SubSatellitePointIsHeldInRange) {
  struct Case {
    double latitude, longitude, keptLatitude, keptLongitude;
  } cases[] = {
      {200.0, -400.0, 180.0, -360.0},
      {-180.5, 360.0, -180.0, 360.0},
      {12.5, -75.25, 12.5, -75.25},
  };
  for (const Case& c : cases) {
    GvarSynthOptions o = SmallFrame();
    o.subSatLatitude = c.latitude;
    o.subSatLongitude = c.longitude;
    TestScanner scanner;
    scanner.Feed(CGvarSynth(o).MakeDocumentationBlock(0, 0, false));
    CGVARNavigation nav;
    scanner.FillNavigation(&nav);
    EXPECT_DOUBLE_EQ(nav.subSatelliteLatitude, c.keptLatitude) << c.latitude;
    EXPECT_DOUBLE_EQ(nav.subSatelliteLongitude, c.keptLongitude) << c.longitude;
  }
}

TEST(ScanBlock, ALevel0WriteErrorEndsWritingButTheBlockIsStillHandled) {
  TempFolder folder;
  BlockScanner scanner;
  LogCapture log;
  log.Attach(scanner);
  const auto doc = CGvarSynth(SmallFrame()).MakeDocumentationBlock(0, 0, false);
  const std::string path = scanner.CreateLevel0File(folder.Path());
  ASSERT_FALSE(path.empty());
  bool writing = true;
  {
    // Room for one whole block and 100 bytes of the next: the first write succeeds and the second
    // fails partway.
    FileSizeLimit limit(doc.size() + 100);
    ASSERT_TRUE(limit.Set());
    EXPECT_TRUE(scanner.FeedWriting(doc, &writing));
    ASSERT_TRUE(writing);
    // Read while the file is still open, so the block must have reached it without waiting for a
    // close.
    EXPECT_EQ(ReadWholeFile(path), doc);  // the block as received
    // Still true: a failed write is reported through the writing flag, not as a failure to handle
    // the block.
    EXPECT_TRUE(scanner.FeedWriting(doc, &writing));
  }
  EXPECT_FALSE(writing);
  EXPECT_FALSE(scanner.Level0FileOpen());
  std::array<DWORD, 32> counters{};
  ASSERT_TRUE(scanner.GetBlockIdCounters(&counters));
  EXPECT_EQ(counters[0], 2u);

  // One error text on the status line, in the log and in the alarm.
  const std::string status = scanner.GetStatusText();
  EXPECT_EQ(status.rfind("Error: ", 0), 0u) << status;
  // The three places carry the same text, with "[SCAN] " put before it in the log and a full stop
  // after it in the alarm.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[SCAN] " + status});
  EXPECT_EQ(log.Alarms(), std::vector<std::string>{status + "."});

  // The limit has been lifted by now, so another write could succeed. The unchanged size, one
  // block and the 100 bytes that fitted, shows that none was tried.
  scanner.FeedWriting(doc, &writing);
  EXPECT_EQ(std::filesystem::file_size(path), doc.size() + 100);
}

// Run itself succeeds; the failure comes to light only in the log and the alarm, whose added full
// stop follows the exclamation mark.
TEST(ScanBlock, AReScanThatCannotCreateItsImageStops) {
  FrameReScan r;
  // Wider than a bitmap may be.
  ASSERT_TRUE(r.Run({.lines = {1, 128}, .pixels = {101, 400}, .size = {2000000, 600}, .grey = 1}));
  EXPECT_EQ(r.log.Count("[SCAN] -- ERROR, Cannot create image output!"), 1);
  EXPECT_EQ(r.log.Alarms(), std::vector<std::string>{"-- ERROR, Cannot create image output!."});
}

}  // namespace
