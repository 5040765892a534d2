// Post-processing of finished images on the real window: the quicklook
// document beside the level 0 file, and processor B's queue, whose level 0
// files no sweep may delete and which get their final names on exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <QCheckBox>
#include <QLabel>

#include "ingest/FilesNode.h"
#include "ingest/ImageDocumentHeader.h"
#include "platform/files/SafeSave.h"
#include "platform/files/TempFiles.h"
#include "platform/process/EndOfSession.h"
#include "station/RollingArchive.h"
#include "tests/app/AppTestSupport.h"
#include "tests/station/StationTestSupport.h"
#include "ui/ImageControl.h"

namespace {

void Touch(const std::string& path, std::int64_t seconds) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs("x", f);
  std::fclose(f);
  struct utimbuf times {};
  times.actime = times.modtime = static_cast<time_t>(seconds);
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  return out;
}

class WindowPostProcess : public StationTest {
 public:
  // Frames an hour apart in the level 0 folder for an archive scan, named
  // by format with their number, and the archive scan's post-ingest tick.
  void PrepareArchiveScan(int frames, const char* format) {
    const std::string level0 = UseLevel0Folder();
    for (int i = 0; i < frames; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, format, i);
      ASSERT_TRUE(CGvarSynth(SmallFrame(1357041600 + 3600 * i)).WriteFile(level0 + "/" + name));
    }
    QCheckBox* tick = Find<QCheckBox>("archiveTick");
    QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
  }
  void ScanFile(const std::string& path) {
    m_prompt->m_file = path;
    Click("choose");
    Click("fileStart");
    ASSERT_TRUE(WaitForIngestEnd());
  }
};

TEST_F(WindowPostProcess, FileScanSavesTheQuicklookDocumentBesideTheScannedFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string level0 = UseLevel0Folder();
  m_app->m_station.archiveType = 1;  // a scan never copies into the archive
  const std::string file = level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame()).WriteFile(file));
  ASSERT_NO_FATAL_FAILURE(ScanFile(file));

  EXPECT_EQ(m_lines.WithPrefix("[MAIN] "),
            (std::vector<std::string>{
                "[MAIN] Starting post-proc quicklook for base imagery...",
                "[MAIN] Finished post-proc quicklook for " + level0 + "/GV_13_sample.qvd",
                "[MAIN] Deleting all L0 files older than Monday, December 31, 2012 @ 12:00:00 (GMT)",
            }));
  // The document names its companions, which lie beside it; the colour
  // image view is a Windows bitmap of the quicklook's size.
  CImageDocumentHeader header;
  ASSERT_TRUE(header.Load(level0 + "/GV_13_sample.qvd", true));
  EXPECT_EQ(header.String(2), "GV_13_sample.hmi");
  for (int i : {2, 3, 4, 10}) EXPECT_TRUE(std::filesystem::exists(level0 + "/" + header.String(i))) << header.String(i);
  const SIZE size = m_window->RecentView()->GetImageSize();
  EXPECT_EQ(size.cx, 600);
  EXPECT_EQ(RunCommand("bmptopnm '" + level0 + "/GV_13_sample.hmi' 2>/dev/null | pnmfile"),
            "stdin:\tPPM raw, " + std::to_string(size.cx) + " by " + std::to_string(size.cy) + "  maxval 255\n");
  EXPECT_FALSE(std::filesystem::exists(level0 + "/Weekly"));
}

// A recording with a gap: the frame is cut by more idle blocks than the
// limit and then ended, which finishes two images in quick succession. Each
// has its own quicklook, made from its own picture: the first holds the
// lines before the gap, the second those after it.
TEST_F(WindowPostProcess, EachImageOfAFrameCutByIdleBlocksHasItsOwnQuicklook) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string level0 = UseLevel0Folder();
  m_app->m_station.maxIdleBlocks = 4;
  GvarSynthOptions cut = SmallFrame();
  cut.idleGapAfterScan = 8;
  cut.idleGapBlocks = 6;
  const std::string file = level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(cut).WriteFile(file));
  ASSERT_NO_FATAL_FAILURE(ScanFile(file));

  EXPECT_EQ(m_lines.Count("[MAIN] Finished post-proc quicklook for " + level0 + "/GV_13_sample.qvd"), 1);
  EXPECT_EQ(m_lines.Count("[MAIN] Finished post-proc quicklook for " + level0 + "/GV_13_sample (2).qvd"), 1);
  // The brightest pixel of the top and bottom thirds of each data view.
  auto halves = [](const std::string& view) {
    const std::string pnm = "bmptopnm '" + view + "' 2>/dev/null";
    const int height = std::stoi(RunCommand(pnm + " | pamfile -machine | cut -d' ' -f5"));
    auto brightest = [&](int top, int rows) {
      return RunCommand(pnm + " | pamcut -top=" + std::to_string(top) + " -height=" + std::to_string(rows) +
                        " | pamsumm -max -brief");
    };
    return std::make_pair(brightest(0, height / 3), brightest(height - height / 3, height / 3));
  };
  for (const auto& [name, drawnHalf] : {std::make_pair(std::string("GV_13_sample"), 0),
                                        std::make_pair(std::string("GV_13_sample (2)"), 1)}) {
    SCOPED_TRACE(name);
    CImageDocumentHeader header;
    ASSERT_TRUE(header.Load(level0 + "/" + name + ".qvd", true));
    EXPECT_EQ(header.String(3), name + ".hmd");
    EXPECT_EQ(header.utcTime, cut.startTime);
    const auto [top, bottom] = halves(level0 + "/" + header.String(3));
    EXPECT_EQ(drawnHalf == 0 ? bottom : top, "0\n");
    EXPECT_NE(drawnHalf == 0 ? top : bottom, "0\n");
  }
}

// Processor B holds a frame that it has not processed yet: neither the
// sweep of stale temporary files nor the exit's may take its level 0 file,
// which gets its final name when the program ends.
TEST_F(WindowPostProcess, ProcessorBsLevel0FilesSurviveTheSweepsAndAreRenamedOnExit) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  const std::string level0 = UseLevel0Folder();
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_NO_FATAL_FAILURE(Touch(level0 + "/GVSqueued.tmp", now - 7 * 3600));
  std::string stale;  // this run's, left by a frame that never came
  ASSERT_EQ(CreateTempFile(level0, "GVS", &stale), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(Touch(stale, now - 7 * 3600));
  FILESNODE record;
  record.currentLevel0Path = level0 + "/GVSqueued.tmp";
  record.finalLevel0Path = level0 + "/GV_13_queued.gl0";
  // Not yet bound to the window's bitmaps, B keeps it queued.
  m_app->m_processorB.QueueImage(record);
  ASSERT_EQ(m_app->m_processorB.GetQueuedCount(), 1);

  m_window = std::make_unique<CTessmirDlg>(*m_app);
  m_window->show();
  const std::string file = level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame()).WriteFile(file));
  ASSERT_NO_FATAL_FAILURE(ScanFile(file));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(level0 + "/GVSqueued.tmp"));

  m_prompt->AnswerYes();
  Click("exitButton");
  EXPECT_FALSE(std::filesystem::exists(level0 + "/GVSqueued.tmp"));
  EXPECT_TRUE(std::filesystem::exists(level0 + "/GV_13_queued.gl0"));
  EXPECT_EQ(m_app->m_processorB.GetQueuedCount(), 0);
  EXPECT_EQ(m_lines.Count("[MACR] L0 temp file " + level0 + "/GVSqueued.tmp finally renamed to " + level0 +
                          "/GV_13_queued.gl0"),
            1);
}

// At exit a folder stands where the queued frame's final name goes: the
// frame keeps its temporary name through the exit's sweep, and the next
// start gives it the first free numbered name, the folder left as it is.
TEST_F(WindowPostProcess, AFrameThatCannotTakeItsFinalNameOnExitSurvivesAndTakesAFreeNameAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  const std::string level0 = UseLevel0Folder();
  const std::string temporary = level0 + "/GVSA0.tmp", final = level0 + "/GV_13_queued.gl0";
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_NO_FATAL_FAILURE(Touch(temporary, now - 7 * 3600));
  std::filesystem::create_directories(final + "/in the way");
  FILESNODE record;
  record.currentLevel0Path = temporary;
  record.finalLevel0Path = final;
  m_app->m_processorB.QueueImage(record);
  m_window = std::make_unique<CTessmirDlg>(*m_app);
  m_window->show();
  m_prompt->AnswerYes();
  Click("exitButton");
  EXPECT_TRUE(std::filesystem::is_regular_file(temporary));
  const std::string kept = "[MACR] L0 temp file " + temporary + " keeps its name until it can be renamed to " + final;
  EXPECT_EQ(m_lines.CountPrefix(kept), 1);

  m_window.reset();
  m_app->ExitInstance();
  m_app.reset();
  ASSERT_NO_FATAL_FAILURE(Start(false));
  const std::string numbered = level0 + "/GV_13_queued (2).gl0";
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(std::filesystem::is_regular_file(numbered));
  EXPECT_TRUE(std::filesystem::is_directory(final + "/in the way"));
  EXPECT_EQ(m_lines.Count("[MACR] L0 temp file " + temporary + " finally renamed to " + numbered + ", as " + final +
                          " is taken"),
            1);
}

// The retention sweep keeps the frames of the archive period and deletes
// older ones, whether their level 0 files lie in the level 0 folder (dated
// when they were written) or are copies in the rolling archive (dated with
// the frame's UTC clock reading as local time), also in the zones farthest
// from UTC, where that reading is most of a day off: the files lie five
// hours either side of the limit, well within the zone offset.
TEST_F(WindowPostProcess, RetentionKeepsTheArchivePeriodOfCopiesAndLevel0FilesAlikeFarFromUtc) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string level0 = UseLevel0Folder();
  m_app->m_station.archivePeriod = 1;
  const GvarSynthOptions frame = SmallFrame();
  const std::int64_t limit = frame.startTime - 86400, hours5 = 5 * 3600;
  const std::string copies = level0 + "/Weekly/1 Monday/";
  const std::string file = level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(frame).WriteFile(file));
  const struct {
    const char* zone;
    std::int64_t offset;  // east of UTC
  } zones[] = {{"Pacific/Kiritimati", 14 * 3600}, {"Pacific/Pago_Pago", -11 * 3600}};
  int sweeps = 0;
  for (const auto& z : zones) {
    SCOPED_TRACE(z.zone);
    ScopedTimeZone zone(z.zone);
    std::filesystem::create_directories(copies);
    ASSERT_NO_FATAL_FAILURE(Touch(copies + "GV_13_inside [17-00].gl0", limit + hours5 - z.offset));
    ASSERT_NO_FATAL_FAILURE(Touch(copies + "GV_13_outside [07-00].gl0", limit - hours5 - z.offset));
    ASSERT_NO_FATAL_FAILURE(Touch(level0 + "/GV_13_inside.gl0", limit + hours5));
    ASSERT_NO_FATAL_FAILURE(Touch(level0 + "/GV_13_outside.gl0", limit - hours5));
    ASSERT_NO_FATAL_FAILURE(ScanFile(file));

    EXPECT_EQ(m_lines.Count("[MAIN] Deleting all L0 files older than Monday, December 31, 2012 @ 12:00:00 (GMT)"),
              ++sweeps);
    EXPECT_TRUE(std::filesystem::exists(copies + "GV_13_inside [17-00].gl0"));
    EXPECT_FALSE(std::filesystem::exists(copies + "GV_13_outside [07-00].gl0"));
    EXPECT_TRUE(std::filesystem::exists(level0 + "/GV_13_inside.gl0"));
    EXPECT_FALSE(std::filesystem::exists(level0 + "/GV_13_outside.gl0"));
    EXPECT_TRUE(std::filesystem::exists(file));
  }
}

// Across the spring change in London the archive's copies are judged by
// their own frame times: with a limit of 00:30 UTC the copies of 00:45,
// 01:00 and 01:15 (the last two dated an hour back, by summer time) stay
// and the one of the evening before goes.
TEST_F(WindowPostProcess, RetentionJudgesEachArchiveCopyByItsOwnFrameTimeAcrossDaylightSaving) {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Europe/London")) << "tzdata is not installed";
  ScopedTimeZone zone("Europe/London");
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string level0 = UseLevel0Folder();
  m_app->m_station.archivePeriod = 1;
  const std::int64_t limit = CUtcTime::SecondsFromUtcDate(2024, 3, 31, 0, 30, 0);
  const std::string file = level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame(limit + 86400)).WriteFile(file));
  const std::string copies = level0 + "/Weekly/0 Sunday/";
  std::filesystem::create_directories(copies);
  const struct {
    const char* name;
    std::int64_t frame;
    bool kept;
  } cases[] = {{"GV_13_a [23-45].gl0", limit - 45 * 60, false},
               {"GV_13_a [00-45].gl0", limit + 15 * 60, true},
               {"GV_13_a [01-00].gl0", limit + 30 * 60, true},
               {"GV_13_a [01-15].gl0", limit + 45 * 60, true}};
  for (const auto& c : cases)
    ASSERT_NO_FATAL_FAILURE(Touch(copies + c.name, ArchiveFileTime(CUtcTime(c.frame), false)));
  ASSERT_NO_FATAL_FAILURE(ScanFile(file));
  EXPECT_EQ(m_lines.Count("[MAIN] Deleting all L0 files older than Sunday, March 31, 2024 @ 00:30:00 (GMT)"), 1);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(copies + c.name), c.kept) << c.name;
}

// With the post-ingest tick the frame goes to processor B, which re-scans
// the file for its macro; B's status shows on the Processing line.
TEST_F(WindowPostProcess, PostIngestTickHandsTheFrameToProcessorB) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string level0 = UseLevel0Folder();
  const std::string file = level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(SmallFrame()).WriteFile(file));
  ASSERT_TRUE(m_app->m_processorB.AddMacro(QuickMacro(128), false));
  QCheckBox* tick = Find<QCheckBox>("fileTick");
  QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
  m_app->m_processorB.SetStatusText("Holding");
  ASSERT_TRUE(WaitUntil([&] { return Find<QLabel>("processingLine")->text() == "Holding"; }));

  ASSERT_NO_FATAL_FAILURE(ScanFile(file));
  ASSERT_TRUE(WaitUntil([&] { return m_lines.Count("[MACR] Post processing macro: quick") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return !m_app->m_processorB.IsThreadActive(); }));
  EXPECT_TRUE(WaitUntil([&] { return Find<QLabel>("processingLine")->text() == "Idle"; }));
  EXPECT_EQ(m_lines.CountPrefix("[MACR] L0 temp file "), 0);  // a scanned file keeps its name
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The session ends (SIGTERM) during an archive scan whose frames queue up
// for processor B faster than it makes their products: B stops as it does
// for the Stop button, and nothing queued while it stops starts it again.
TEST_F(WindowPostProcess, EndOfSessionDuringAnArchiveScanStopsProcessorBWithRecordsQueued) {
  ASSERT_GE(InstallEndOfSessionSignals(), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(PrepareArchiveScan(40, "GV_13_sample%02d.gl0"));
  GVAR_MACRO_RECORD slow = QuickMacro(128);
  ASSERT_TRUE(m_app->m_processorB.AddMacro(slow, false));
  for (int i = 1; i < 64; ++i) {
    slow.name = "quick" + std::to_string(i);
    ASSERT_TRUE(m_app->m_processorB.AddMacro(slow, false));
  }
  Click("archiveStart");
  ASSERT_TRUE(WaitUntil([&] { return m_app->m_processorB.GetQueuedCount() >= 3; }, 120)) << [&] {
    std::string all;
    for (const std::string& l : m_lines.Lines()) all += l + "\n";
    return all;
  }();

  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(WaitUntil([&] { return !m_window->isVisible(); }, 120));
  const std::vector<std::string> lines = m_lines.Lines();
  const auto end = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("[MAIN] End of session (", 0) == 0; });
  ASSERT_NE(end, lines.end());
  // At most the product under way when the signal came is finished.
  EXPECT_LE(std::count_if(end, lines.end(),
                          [](const std::string& l) { return l.rfind("[MACR] Post processing macro: ", 0) == 0; }),
            1);
  EXPECT_FALSE(m_app->m_processorB.IsThreadActive());
  EXPECT_EQ(m_app->m_processorB.GetQueuedCount(), 0);
  // Nothing starts B after the session ended either.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  QCoreApplication::processEvents();
  EXPECT_FALSE(m_app->m_processorB.IsThreadActive());
}

// Holds processor B's thread in the commit of its next document, so that
// the end of the session waits for B, and lets the ingest loop run, for as
// long as the test wishes. The UI thread's own saves go on.
std::atomic<bool> g_holdArmed{false}, g_held{false}, g_release{false};
std::thread::id g_uiThread;
void HoldProcessorBInItsCommit() {
  if (std::this_thread::get_id() == g_uiThread || !g_holdArmed.exchange(false)) return;
  g_held = true;
  for (int i = 0; i < 12000 && !g_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The session ends (SIGTERM) during an archive scan while processor B is
// busy: B's stop lets the ingest loop run while the file under way ends.
// No scan starts after "End of session", and no file is said to hold no
// blocks because its scan was stopped.
TEST_F(WindowPostProcess, NoScanStartsAfterTheEndOfTheSessionAndNoStoppedFileIsSaidToHoldNoBlocks) {
  ASSERT_GE(InstallEndOfSessionSignals(), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(PrepareArchiveScan(12, "GV_13_f%03d.gl0"));
  GVAR_MACRO_RECORD product = QuickMacro(128);
  product.save = 1;
  ASSERT_TRUE(m_app->m_processorB.AddMacro(product, false));
  g_uiThread = std::this_thread::get_id();
  g_held = g_release = false;
  g_holdArmed = true;
  SetCommitStepHookForTests(HoldProcessorBInItsCommit);
  Click("archiveStart");
  const bool held = WaitUntil([&] { return g_held.load(); }, 120);
  const auto ended = [&](const std::vector<std::string>& lines) {
    return std::find_if(lines.begin(), lines.end(),
                        [](const std::string& l) { return l.rfind("[MAIN] End of session (", 0) == 0; });
  };
  const auto startedAfterEnd = [&](const std::vector<std::string>& lines) {
    return std::count_if(ended(lines), lines.end(),
                         [](const std::string& l) { return l == "[SCAN] Scan thread started"; });
  };
  // B goes on once the scan under way has ended and the loop has seen that
  // for a second, or once a scan has started after the end.
  std::thread releaser([&] {
    int idle = 0;
    for (int i = 0; i < 12000 && !g_release; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::vector<std::string> lines = m_lines.Lines();
      if (ended(lines) == lines.end()) continue;
      idle = m_app->m_scanner.IsThreadActive() ? 0 : idle + 1;
      if (idle >= 200 || startedAfterEnd(lines) > 0) break;
    }
    g_release = true;
  });
  if (held) ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  const bool closed = held && WaitUntil([&] { return !m_window->isVisible(); }, 120);
  g_release = true;
  releaser.join();
  SetCommitStepHookForTests(nullptr);
  ASSERT_TRUE(held);
  ASSERT_TRUE(closed);

  const std::vector<std::string> lines = m_lines.Lines();
  ASSERT_NE(ended(lines), lines.end());
  EXPECT_EQ(startedAfterEnd(lines), 0);
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] No GVAR blocks found"), 0);
}

}  // namespace
