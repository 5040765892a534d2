// The main window: start-up, pages and views, device notices, live ingest
// from the simulated USB GVAR interface, the lock, closing and exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/GvarManual.h"
#include "ui/BrenlowAboutDlg.h"
#include "ingest/FilesNode.h"
#include "station/RollingArchive.h"
#include "tests/app/AppTestSupport.h"
#include "tests/station/SmtpTestSupport.h"
#include "tests/support/EmptyNames.h"
#include "tests/support/FullDisk.h"
#include "tests/ui/DesktopTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ElidedLabel.h"
#include "ui/ProgramIcon.h"

namespace {

// Three times the GVAR rate: a 256 KiB half of the interface's buffer fills
// in about a third of a second, time enough on a busy machine.
constexpr double kSpeedUp = 3.0;

// Frames above 5 MiB, as a live ingest keeps them.
GvarSynthOptions LiveFrame(std::int64_t startTime, int firstLine = 1) {
  GvarSynthOptions o;
  o.firstLine = firstLine;
  o.satellite = 13;
  o.scans = 4;
  o.columns = 600;
  o.sadBytes = 40000;
  o.minFrameBytes = 5242880;
  o.startTime = startTime;
  return o;
}

std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

class Window : public StationTest {
 public:
  void StartWindow() {
    ASSERT_NO_FATAL_FAILURE(Start());
    m_level0 = UseLevel0Folder();
  }

  // The box streams the frames at a multiple of the GVAR rate.
  void Stream(CUsbSimDevice& box, const std::vector<GvarSynthOptions>& frames) {
    std::vector<BYTE> bytes;
    for (const GvarSynthOptions& o : frames) {
      const std::vector<BYTE> frame = CGvarSynth(o).GenerateBytes();
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    // Trailing fill pushes the last block through the framing.
    bytes.resize(bytes.size() + 50000, 0);
    box.SetSource(std::make_unique<CUsbMemorySource>(std::move(bytes)));
    box.SetPaced(true, kSpeedUp);
  }

  std::string m_level0;
};

TEST_F(Window, StartsOnTheIngestPageWithTheAcquisitionView) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  EXPECT_EQ(m_window->windowTitle(), "Brenlow Halvane");
  // The program's own icon.
  ASSERT_FALSE(m_window->windowIcon().isNull());
  EXPECT_EQ(m_window->windowIcon().pixmap(32, 32).toImage(), ProgramIcon().pixmap(32, 32).toImage());
  QTabBar* pages = Find<QTabBar>("pageTabs");
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(0), "Ingest");
  EXPECT_EQ(pages->tabText(1), "Status");
  EXPECT_EQ(pages->tabText(2), "Configuration");
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_TRUE(Find<QWidget>("ingestPage")->isVisible());
  QTabBar* views = Find<QTabBar>("viewTabs");
  EXPECT_EQ(views->tabText(2), "Text (GMACS/GIMTACS)");
  EXPECT_TRUE(Find<QWidget>("liveImage")->isVisible());
  EXPECT_FALSE(Find<QWidget>("dateTime")->isVisible());
  EXPECT_EQ(Find<QLabel>("scanningLine")->text(), "Idle");
  EXPECT_EQ(Find<QProgressBar>("bufferBar")->maximum(), 250);
  // No interface: live Start stays off; a file scan may start.
  EXPECT_FALSE(Find<QPushButton>("liveStart")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("fileStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("stop")->isEnabled());
}

TEST_F(Window, TextViewWithoutMessagesSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  QTabBar* views = Find<QTabBar>("viewTabs");
  views->setCurrentIndex(2);
  EXPECT_EQ(m_window->CurrentView(), 2);
  EXPECT_EQ(Find<QPlainTextEdit>("textView")->toPlainText(), "No text available.");
  EXPECT_TRUE(Find<QWidget>("dateTime")->isVisible());
  EXPECT_EQ(Find<QLabel>("dateTime")->text(), " ");
  EXPECT_FALSE(Find<QWidget>("xValue")->isVisible());
  views->setCurrentIndex(1);
  EXPECT_TRUE(Find<QWidget>("xValue")->isVisible());
  EXPECT_TRUE(Find<QWidget>("recentImage")->isVisible());
}

TEST_F(Window, DeviceNoticesFindTheInterfaceAndLogTheChange) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  ASSERT_FALSE(Find<QPushButton>("liveStart")->isEnabled());
  PlugBox();
  // A notice of another interface class changes nothing.
  SendNotice(true, "{00000000-0000-0000-0000-000000000001}");
  EXPECT_FALSE(Find<QPushButton>("liveStart")->isEnabled());
  EXPECT_TRUE(m_lines.WithPrefix("A USB GVAR").empty());

  SendNotice(true, "6f3a9c2e-41b7-4d05-8e6a-2c94b1d7e358");
  EXPECT_TRUE(Find<QPushButton>("liveStart")->isEnabled());
  EXPECT_EQ(m_app->m_ingestDevicePath, kBoxPath);

  m_usb->RemoveDevice(kBoxPath);
  m_devices->Remove(kBoxPath);
  m_app->m_ingestDevicePath.clear();
  SendNotice(false);
  EXPECT_FALSE(Find<QPushButton>("liveStart")->isEnabled());
  EXPECT_EQ(m_lines.WithPrefix("A USB GVAR"),
            (std::vector<std::string>{"A USB GVAR Receiver has been connected or switched on",
                                      "A USB GVAR Receiver has been disconnected or switched off"}));
  // Not during a live ingest: no alarm.
  EXPECT_TRUE(m_lines.Alarms().empty());
}

TEST_F(Window, LiveIngestFromTheBoxLeavesRenamedLevel0FilesArchiveCopiesAndMailsTheRemoval) {
  auto box = PlugBox();
  LoopbackSmtpServer server;
  ASSERT_TRUE(server.Running());
  SwitchOnLogAndAlarms();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  m_app->m_diagnostics.SetSmtpPort(server.Port());
  m_app->m_station.archiveType = 1;
  ASSERT_TRUE(Find<QPushButton>("liveStart")->isEnabled());
  const GvarSynthOptions first = LiveFrame(1357041600), second = LiveFrame(1357041600 + 1800, 33);
  ASSERT_NO_FATAL_FAILURE(Stream(*box, {first, second}));

  Click("liveStart");
  EXPECT_FALSE(Find<QPushButton>("liveStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("fileStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("exitButton")->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return m_lines.CountPrefix("[MACR] L0 temp file ") == 2; }));

  // A removal during the live ingest logs and raises the alarm.
  SendNotice(false);
  EXPECT_EQ(m_lines.Alarms(),
            (std::vector<std::string>{"A USB GVAR Receiver has been disconnected or switched off during live ingest."}));
  Click("stop");
  ASSERT_TRUE(WaitForIngestEnd());
  EXPECT_TRUE(Find<QPushButton>("liveStart")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("exitButton")->isEnabled());
  EXPECT_EQ(Find<QLabel>("scanningLine")->text(), "Idle");

  const std::string firstName = "GV_13_00001000320000100600_75.gl0";
  const std::string secondName = "GV_13_00033000640000100600_75.gl0";
  // Each level 0 file with its quicklook document and the document's companions.
  const auto document = [](std::vector<std::string> bases) {
    std::vector<std::string> files;
    for (const std::string& base : bases)
      for (const char* ending : {".enh", ".gl0", ".hmd", ".hmi", ".inf", ".nmf", ".qvd"})
        files.push_back(base + ending);
    return files;
  };
  EXPECT_EQ(FilesIn(m_level0), document({"GV_13_00001000320000100600_75", "GV_13_00033000640000100600_75"}));
  ASSERT_NE(m_window->CurrentImage(), nullptr);
  EXPECT_EQ(m_window->CurrentImage()->imageTime.GetTime(), second.startTime);
  EXPECT_EQ(m_window->CurrentImage()->finalLevel0Path, m_level0 + "/" + secondName);
  EXPECT_TRUE(m_window->HasDataCopy());

  // Weekly archive copies of both, named after their frame time.
  const std::string archive = m_level0 + "/Weekly/2 Tuesday";
  EXPECT_EQ(FilesIn(archive),
            document({"GV_13_00001000320000100600_75 [12-00]", "GV_13_00033000640000100600_75 [12-30]"}));
  EXPECT_EQ(std::filesystem::file_size(archive + "/GV_13_00001000320000100600_75 [12-00].gl0"),
            std::filesystem::file_size(m_level0 + "/" + firstName));

  std::vector<std::string> main;
  for (const std::string& line : LogFileLines())
    if (line.rfind("[MAIN]", 0) == 0 || line.rfind("[MACR] L0 temp file ", 0) == 0 || line.rfind("A USB", 0) == 0)
      main.push_back(line);
  const auto renamed = [&](const std::string& name) {
    const std::vector<std::string> lines = m_lines.WithPrefix("[MACR] L0 temp file ");
    for (const std::string& l : lines)
      if (l.size() > name.size() && l.compare(l.size() - name.size(), name.size(), name) == 0) return l;
    return std::string("(not renamed to " + name + ")");
  };
  const auto frameLines = [&](const std::string& base, const std::string& archived, const char* limit,
                                const std::string& name) {
    return std::vector<std::string>{
        "[MAIN] Starting post-proc quicklook for base imagery...",
        "[MAIN] Finished post-proc quicklook for " + m_level0 + "/" + base + ".qvd",
        "[MAIN] Starting post-proc archive...",
        "[MAIN] Finished post-proc archive of " + archive + "/" + archived + ".gl0",
        "[MAIN] Starting post-proc quicklook for archive...",
        "[MAIN] Finished post-proc quicklook for " + archive + "/" + archived + ".qvd",
        std::string("[MAIN] Deleting all L0 files older than Monday, December 31, 2012 @ ") + limit + " (GMT)",
        renamed(name)};
  };
  std::vector<std::string> expected =
      frameLines("GV_13_00001000320000100600_75", "GV_13_00001000320000100600_75 [12-00]", "12:00:00", firstName);
  for (const std::string& line :
       frameLines("GV_13_00033000640000100600_75", "GV_13_00033000640000100600_75 [12-30]", "12:30:00", secondName))
    expected.push_back(line);
  expected.push_back("A USB GVAR Receiver has been disconnected or switched off");
  EXPECT_EQ(main, expected);
  ASSERT_TRUE(WaitUntil([&] { return server.Has(1); }, 30));
  EXPECT_NE(server.Message(1).find(
                "\r\n\r\nA USB GVAR Receiver has been disconnected or switched off during live ingest.\r\n"),
            std::string::npos);
  EXPECT_NE(server.Envelope(1).find("rcpt ops@example.org\n"), std::string::npos);
}

TEST_F(Window, AboutButtonOpensTheAboutBox) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  QString version;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* about = qobject_cast<CBrenlowAboutDlg*>(QApplication::activeModalWidget())) {
      version = about->GetVersionText();
      about->reject();
    }
  });
  poll.start(10);
  Click("aboutButton");
  EXPECT_EQ(version, CBrenlowAboutDlg::VersionText());
}

// Through xdg-open, as on a station without a desktop environment: the
// browser gets the README at its operating section, and when nothing opens
// it the operator is told so, also when the opener answers only after it was
// taken for a success. On a busy machine xdg-open may still run when the
// click returns, so each case waits for what the operator would see.
TEST_F(Window, HelpButtonOpensTheReadmesOperatingSection) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  const std::string readme = std::string(HALVANE_SOURCE_DIR) + "/README.md";
  {
    FakeBrowser browser(true);
    Click("helpButton");
    ASSERT_TRUE(WaitUntil([&] { return !browser.Opened().empty(); }, 120));
    ASSERT_EQ(browser.Opened().size(), 1u);
    const QUrl opened(QString::fromStdString(browser.Opened()[0]));
    EXPECT_EQ(opened.toLocalFile().toStdString(), readme);
    EXPECT_EQ(opened.fragment(), "trying-it-without-a-receiver");
    EXPECT_TRUE(m_prompt->Messages().empty());
  }
  // The README has that section.
  std::ifstream in(readme);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\n## Trying it without a receiver\n"), std::string::npos);

  const std::string refused = "The help page " + readme + " could not be opened.";
  for (int answerAfter : {0, 4}) {
    SCOPED_TRACE(answerAfter);
    const std::size_t before = m_prompt->Messages().size();
    FakeBrowser refusing(false, answerAfter);
    Click("helpButton");
    ASSERT_TRUE(WaitUntil([&] { return m_prompt->Messages().size() > before; }, 120));
    EXPECT_FALSE(refusing.Opened().empty());
    EXPECT_EQ(m_prompt->Messages().back(), refused);
  }
  EXPECT_EQ(m_prompt->Messages().size(), 2u);
}

// The text view follows the scanner while it is shown: each frame's text
// appears as it arrives, dated with its frame's time, also when the frame
// leaves no finished image (live frames this small are not kept).
TEST_F(Window, TheTextViewFollowsEachFramesTextWithItsDate) {
  auto box = PlugBox();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  GvarSynthOptions first = LiveFrame(1357041600), second = LiveFrame(1357041600 + 1800, 33);
  first.minFrameBytes = second.minFrameBytes = 2 * 1024 * 1024;
  // The scanner breaks a text's lines at its 13th character and every 80th after.
  first.texts = {{10, "GIMTACS 0001  First frame's message"}};
  second.texts = {{10, "GIMTACS 0002  Second frame's message"}};
  ASSERT_NO_FATAL_FAILURE(Stream(*box, {first, second}));
  QTabBar* views = Find<QTabBar>("viewTabs");
  QTest::mouseClick(views, Qt::LeftButton, Qt::NoModifier, views->tabRect(2).center());
  ASSERT_EQ(m_window->CurrentView(), 2);
  auto* text = Find<QPlainTextEdit>("textView");
  auto* date = Find<QLabel>("dateTime");
  EXPECT_EQ(text->toPlainText(), "No text available.");

  Click("liveStart");
  auto shows = [&](const char* message, const char* time) {
    return WaitUntil([&] {
      return text->toPlainText().contains(message) &&
             date->text() == QString(" Tuesday, January 1, 2013 @ %1 (GMT)").arg(time);
    }, 60);
  };
  EXPECT_TRUE(shows("First frame's message", "12:00:00"))
      << text->toPlainText().toStdString() << " / " << date->text().toStdString();
  EXPECT_TRUE(shows("Second frame's message", "12:30:00"))
      << text->toPlainText().toStdString() << " / " << date->text().toStdString();
  EXPECT_FALSE(text->toPlainText().contains("First frame's message"));
  Click("stop");
  ASSERT_TRUE(WaitForIngestEnd());
  EXPECT_EQ(m_window->CurrentImage(), nullptr);
  EXPECT_TRUE(text->toPlainText().contains("Second frame's message"));
  EXPECT_EQ(date->text(), " Tuesday, January 1, 2013 @ 12:30:00 (GMT)");
}

// A status line too short for its message shows it whole on hover, and the
// event log keeps it whole; the file scan field shows the file's folder on
// hover.
TEST_F(Window, ALongStatusMessageIsWholeOnHoverAndInTheEventLog) {
  SwitchOnLogAndAlarms();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  const std::string folder = m_level0 + "/" + std::string(50, 'a') + "/" + std::string(50, 'b');
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/GV_13_empty.gl0";
  std::ofstream(file) << std::string(100000, '\0');
  m_prompt->m_file = file;
  Click("choose");
  auto* field = Find<QLineEdit>("fileName");
  EXPECT_EQ(field->text(), "GV_13_empty.gl0");
  EXPECT_EQ(HoverText(field).toStdString(), file);

  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());
  const std::string message = "No GVAR blocks found in " + file;
  auto* line = Find<CElidedLabel>("scanningLine");
  ASSERT_EQ(line->text().toStdString(), message);
  ASSERT_TRUE(line->IsCut());
  EXPECT_EQ(HoverText(line).toStdString(), message);
  // A line that has room for its text has nothing more to show.
  auto* idle = Find<CElidedLabel>("acquisitionLine");
  EXPECT_FALSE(idle->IsCut());
  EXPECT_EQ(HoverText(idle).toStdString(), "");
  const std::vector<std::string> log = LogFileLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "[MAIN] " + message), 1);
}

// With the post-ingest tick processor B takes the frame and gives its level
// 0 file the final name; the quicklook is saved beside that name at once.
TEST_F(Window, LiveFramesWithThePostIngestTickAreRenamedByProcessorB) {
  auto box = PlugBox();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  ASSERT_TRUE(m_app->m_processorB.AddMacro(QuickMacro(32), false));
  QCheckBox* tick = Find<QCheckBox>("liveTick");
  QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
  ASSERT_NO_FATAL_FAILURE(Stream(*box, {LiveFrame(1357041600)}));
  Click("liveStart");
  const std::string name = "GV_13_00001000320000100600_75";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(m_level0 + "/" + name + ".gl0"); }));
  Click("stop");
  ASSERT_TRUE(WaitForIngestEnd());
  ASSERT_TRUE(WaitUntil([&] { return !m_app->m_processorB.IsThreadActive(); }));
  EXPECT_TRUE(std::filesystem::exists(m_level0 + "/" + name + ".qvd"));
  // B re-scanned the frame under its temporary name, then renamed it.
  const std::vector<std::string> macro = m_lines.WithPrefix("[MACR] ");
  const auto at = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < macro.size(); ++i)
      if (macro[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(at("[MACR] Post processing macro: quick"), 0);
  EXPECT_GT(at("[MACR] L0 temp file "), at("[MACR] Post processing macro: quick"));
  EXPECT_EQ(m_lines.CountPrefix("[MACR] L0 temp file "), 1);
  for (const std::string& file : FilesIn(m_level0)) EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
}

// The level 0 disk fills in the middle of a live frame: the bytes written
// up to the error become that frame's level 0 file under its final name,
// with its quicklook and archive copy, no line names an empty file and no
// temporary file is left; the next frame, which fits, is recorded whole.
TEST_F(Window, AFrameCutByAFullDiskKeepsWhatWasWrittenUnderItsLevel0Name) {
  auto box = PlugBox();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  m_app->m_station.archiveType = 1;
  GvarSynthOptions first = LiveFrame(1357041600), second = LiveFrame(1357041600 + 1800, 33);
  first.minFrameBytes = 8u << 20;
  const std::vector<BYTE> cut = CGvarSynth(first).GenerateBytes();
  const std::vector<BYTE> whole = CGvarSynth(second).GenerateBytes();
  constexpr rlim_t kRoom = 7u << 20;
  ASSERT_GT(cut.size(), kRoom);
  ASSERT_LT(whole.size(), kRoom);
  const std::string cutName = "GV_13_00001000320000100600_75", wholeName = "GV_13_00033000640000100600_75";
  ASSERT_NO_FATAL_FAILURE(Stream(*box, {first, second}));
  {
    FullDisk full(kRoom);
    Click("liveStart");
    // The second frame's level 0 file gets its name last.
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<std::string> renamed = m_lines.WithPrefix("[MACR] L0 temp file ");
      return !renamed.empty() && renamed.back().ends_with("/" + wholeName + ".gl0");
    }));
    Click("stop");
    ASSERT_TRUE(WaitForIngestEnd());
  }

  const std::string error = std::string("Error: ") + std::strerror(EFBIG);
  EXPECT_EQ(m_lines.Count("[SCAN] " + error), 1);
  EXPECT_EQ(m_lines.Alarms(), std::vector<std::string>{error + "."});
  for (const std::string& line : m_lines.Lines()) EXPECT_FALSE(NamesAnEmptyFile(line)) << line;
  std::vector<std::string> files;
  for (const std::string& base : {cutName, wholeName})
    for (const char* ending : {".enh", ".gl0", ".hmd", ".hmi", ".inf", ".nmf", ".qvd"}) files.push_back(base + ending);
  EXPECT_EQ(FilesIn(m_level0), files);
  EXPECT_EQ(m_lines.Count("[MAIN] Finished post-proc quicklook for " + m_level0 + "/" + cutName + ".qvd"), 1);
  const std::vector<BYTE> kept = ReadBytes(m_level0 + "/" + cutName + ".gl0");
  ASSERT_EQ(kept.size(), kRoom);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), cut.begin()));
  EXPECT_TRUE(ReadBytes(m_level0 + "/" + wholeName + ".gl0") == whole);
  EXPECT_EQ(std::filesystem::file_size(m_level0 + "/Weekly/2 Tuesday/" + cutName + " [12-00].gl0"), kRoom);
}

// A finished image whose display copy cannot be had gets no quicklook, but
// its level 0 file is still archived and renamed: left under its temporary
// name it would be swept six hours later.
TEST_F(Window, FrameWithoutADisplayCopyStillGetsItsArchiveCopyAndFinalName) {
  auto box = PlugBox();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  m_app->m_station.archiveType = 1;
  std::atomic<bool> release{false}, held{false};
  std::thread holder([&] {
    held = m_window->DisplayBitmap().Lock(5000);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (held) m_window->DisplayBitmap().Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }, 10));
  ASSERT_NO_FATAL_FAILURE(Stream(*box, {LiveFrame(1357041600)}));
  Click("liveStart");
  const std::string name = "GV_13_00001000320000100600_75";
  const bool renamed = WaitUntil([&] { return m_lines.CountPrefix("[MACR] L0 temp file ") == 1; });
  release = true;
  holder.join();
  ASSERT_TRUE(renamed);
  Click("stop");
  ASSERT_TRUE(WaitForIngestEnd());
  EXPECT_FALSE(m_window->HasDataCopy());
  EXPECT_EQ(FilesIn(m_level0), (std::vector<std::string>{name + ".gl0"}));
  EXPECT_EQ(FilesIn(m_level0 + "/Weekly/2 Tuesday"), (std::vector<std::string>{name + " [12-00].gl0"}));
  EXPECT_EQ(m_lines.Count("[MAIN] No copy of the finished image: no quicklook for " + m_level0 + "/" + name + ".qvd"),
            1);
}

// A week later the weekday folder of the level 0 archive loses last week's
// level 0 copies and quicklooks, each named in the log, and keeps what is
// not the archive's: an operator's notes, another program's folder.
TEST_F(Window, ArchivingClearsOnlyTheArchivesOwnFilesOfLastWeekAndLogsEach) {
  auto box = PlugBox();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  m_app->m_station.archiveType = 1;
  m_app->m_station.archivePeriod = 0;  // the retention sweep stays out of it
  const std::int64_t frameTime = 1357041600;
  const std::string day = m_level0 + "/Weekly/2 Tuesday";
  std::filesystem::create_directories(day + "/Other program");
  const std::vector<std::string> old = {"GV_13_00001000320000100600_74 [11-00].gl0",
                                        "GV_13_00001000320000100600_74 [11-00].qvd",
                                        "GV_13_00001000320000100600_74 [11-00].hmi",
                                        "GV_13_00001000320000100600_74 [11-00].enh"};
  const std::vector<std::string> foreign = {"operator notes.txt", "Other program/GV_13_x [11-00].gl0"};
  const std::int64_t lastWeek = ArchiveFileTime(CUtcTime(frameTime - 7 * 86400), false);
  for (const std::vector<std::string>& names : {old, foreign})
    for (const std::string& name : names) {
      std::ofstream(day + "/" + name) << "last week";
      const struct timespec times[2] = {{time_t(lastWeek), 0}, {time_t(lastWeek), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (day + "/" + name).c_str(), times, 0), 0) << name;
    }
  ASSERT_NO_FATAL_FAILURE(Stream(*box, {LiveFrame(frameTime)}));
  Click("liveStart");
  ASSERT_TRUE(WaitUntil([&] { return m_lines.CountPrefix("[MACR] L0 temp file ") == 1; }));
  Click("stop");
  ASSERT_TRUE(WaitForIngestEnd());

  for (const std::string& name : old) {
    EXPECT_FALSE(std::filesystem::exists(day + "/" + name)) << name;
    EXPECT_EQ(m_lines.Count("[MAIN] Deleted old archive file " + day + "/" + name), 1) << name;
  }
  for (const std::string& name : foreign) EXPECT_TRUE(std::filesystem::exists(day + "/" + name)) << name;
  // The frame's level 0 copy and its archive quicklook, each file dated as
  // the archive dates its copies.
  for (const char* ending : {"gl0", "qvd", "hmi", "hmd", "inf", "nmf", "enh"}) {
    const std::string path = day + "/GV_13_00001000320000100600_75 [12-00]." + ending;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mtime, ArchiveFileTime(CUtcTime(frameTime), false)) << path;
  }
}

// When the period folder cannot be made (a file stands in its place) the
// archive step says so with the reason; no archive quicklook is written,
// in the root folder or elsewhere, and the frame still gets its quicklook
// and its final name.
TEST_F(Window, AnArchiveFolderThatCannotBeMadeIsLoggedWithItsReasonAndNothingLandsElsewhere) {
  auto box = PlugBox();
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  m_app->m_station.archiveType = 1;
  const std::string name = "GV_13_00001000320000100600_75";
  const std::string day = m_level0 + "/Weekly/2 Tuesday";
  std::filesystem::create_directories(m_level0 + "/Weekly");
  std::ofstream(day) << "not a folder";
  ASSERT_NO_FATAL_FAILURE(Stream(*box, {LiveFrame(1357041600)}));
  // Nothing of the archive quicklook may land in the root folder (where a
  // path built from the empty folder pointed); what did is taken away again.
  const std::string strayed = "/" + name + " [12-00].";
  struct Sweep {
    std::string stem;
    std::vector<std::string> landed;
    explicit Sweep(const std::string& s) : stem(s) {
      for (const char* ending : {"qvd", "hmi", "hmd", "inf", "nmf", "enh"})
        if (!std::filesystem::exists(stem + ending)) landed.push_back(stem + ending);
    }
    ~Sweep() {
      for (const std::string& path : landed) std::filesystem::remove(path);
    }
  } sweep(strayed);
  Click("liveStart");
  ASSERT_TRUE(WaitUntil([&] { return m_lines.CountPrefix("[MACR] L0 temp file ") == 1; }));
  Click("stop");
  ASSERT_TRUE(WaitForIngestEnd());
  EXPECT_FALSE(std::filesystem::exists(strayed + "qvd"));

  // The line names the level 0 file by the name it has when it is logged:
  // the final one, given before.
  const std::vector<std::string> failed = m_lines.WithPrefix("[MAIN] Could not archive ");
  ASSERT_EQ(failed.size(), 1u);
  const std::string reason = ": the folder " + day + " could not be made: " + std::strerror(ENOTDIR);
  EXPECT_EQ(failed[0], "[MAIN] Could not archive " + m_level0 + "/" + name + ".gl0" + reason);
  const std::vector<std::string> lines = m_lines.Lines();
  EXPECT_LT(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find(" finally renamed to ") != std::string::npos; }),
            std::find(lines.begin(), lines.end(), failed[0]));
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] Finished post-proc archive"), 0);
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] Starting post-proc quicklook for archive"), 0);
  EXPECT_NE(Find<QLabel>("processingLine")->text().toStdString().find(m_level0 + "/" + name + ".gl0" + reason),
            std::string::npos);
  std::ifstream in(day);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a folder");
  // The frame's own quicklook and final name.
  EXPECT_EQ(FilesIn(m_level0), (std::vector<std::string>{name + ".enh", name + ".gl0", name + ".hmd", name + ".hmi",
                                                         name + ".inf", name + ".nmf", name + ".qvd"}));
}

}  // namespace
