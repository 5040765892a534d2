// The main window: start-up, pages and views, device notices, live ingest
// from the simulated USB GVAR interface, the lock, closing and exit.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>

#include "app/GvarManual.h"
#include "ingest/FilesNode.h"
#include "tests/app/AppTestSupport.h"
#include "tests/station/SmtpTestSupport.h"

namespace {

constexpr double kSpeedUp = 6.0;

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
  ASSERT_TRUE(WaitUntil([&] { return m_lines.CountPrefix("[MAIN] L0 temp file ") == 2; }));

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
  EXPECT_EQ(FilesIn(m_level0), (std::vector<std::string>{firstName, secondName}));
  ASSERT_NE(m_window->CurrentImage(), nullptr);
  EXPECT_EQ(m_window->CurrentImage()->imageTime.GetTime(), second.startTime);
  EXPECT_EQ(m_window->CurrentImage()->finalLevel0Path, m_level0 + "/" + secondName);
  EXPECT_TRUE(m_window->HasDataCopy());

  // Weekly archive copies of both, named after their frame time.
  const std::string archive = m_level0 + "/Weekly/2 Tuesday";
  EXPECT_EQ(FilesIn(archive), (std::vector<std::string>{"GV_13_00001000320000100600_75 [12-00].gl0",
                                                        "GV_13_00033000640000100600_75 [12-30].gl0"}));
  EXPECT_EQ(std::filesystem::file_size(archive + "/GV_13_00001000320000100600_75 [12-00].gl0"),
            std::filesystem::file_size(m_level0 + "/" + firstName));

  std::vector<std::string> main;
  for (const std::string& line : LogFileLines())
    if (line.rfind("[MAIN]", 0) == 0 || line.rfind("A USB", 0) == 0) main.push_back(line);
  const auto renamed = [&](const std::string& name) {
    const std::vector<std::string> lines = m_lines.WithPrefix("[MAIN] L0 temp file ");
    for (const std::string& l : lines)
      if (l.size() > name.size() && l.compare(l.size() - name.size(), name.size(), name) == 0) return l;
    return std::string("(not renamed to " + name + ")");
  };
  EXPECT_EQ(main, (std::vector<std::string>{
                      "[MAIN] Starting post-proc archive...",
                      "[MAIN] Finished post-proc archive of " + archive + "/GV_13_00001000320000100600_75 [12-00].gl0",
                      "[MAIN] Deleting all L0 files older than Monday, December 31, 2012 @ 12:00:00 (GMT)",
                      renamed(firstName),
                      "[MAIN] Starting post-proc archive...",
                      "[MAIN] Finished post-proc archive of " + archive + "/GV_13_00033000640000100600_75 [12-30].gl0",
                      "[MAIN] Deleting all L0 files older than Monday, December 31, 2012 @ 12:30:00 (GMT)",
                      renamed(secondName),
                      "A USB GVAR Receiver has been disconnected or switched off",
                  }));
  ASSERT_TRUE(WaitUntil([&] { return server.Has(1); }, 30));
  EXPECT_NE(server.Message(1).find(
                "\r\n\r\nA USB GVAR Receiver has been disconnected or switched off during live ingest.\r\n"),
            std::string::npos);
  EXPECT_NE(server.Envelope(1).find("rcpt ops@example.org\n"), std::string::npos);
}

}  // namespace
