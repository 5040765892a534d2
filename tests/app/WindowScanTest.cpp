// File and archive scans from the Ingest page's buttons on the real window,
// run to their end: the level 0 folder, the log lines and the window after.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstring>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTimer>

#include "app/AppStrings.h"
#include "app/GvarManual.h"
#include "ingest/FilesNode.h"
#include "platform/files/TempFiles.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/DialogTestSupport.h"
#include "tests/ingest/FrameDocument.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BrenlowFileDialog.h"

namespace {

void SetModified(const std::string& path, std::int64_t seconds) {
  struct utimbuf times {};
  times.actime = times.modtime = static_cast<time_t>(seconds);
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

void Touch(const std::string& path, std::int64_t seconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs("x", f);
  std::fclose(f);
  SetModified(path, seconds);
}

class WindowScan : public StationTest {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    m_level0 = UseLevel0Folder();
  }

  std::string WriteFrame(const std::string& name, const GvarSynthOptions& options) {
    const std::string path = m_level0 + "/" + name;
    EXPECT_TRUE(CGvarSynth(options).WriteFile(path));
    return path;
  }

  std::string m_level0;
};

TEST_F(WindowScan, FileScanRunsFromTheIngestPageToItsEnd) {
  const std::string file = WriteFrame("GV_13_sample.gl0", SmallFrame());
  m_prompt->m_file = file;
  Click("choose");
  EXPECT_EQ(m_prompt->m_chooseTitle, "Select GVAR level 0 file");
  EXPECT_EQ(m_prompt->m_chooseFolder, m_level0);
  EXPECT_EQ(Find<QLineEdit>("fileName")->text(), "GV_13_sample.gl0");

  Click("fileStart");
  // While it runs only Stop is offered and the window cannot be left.
  EXPECT_FALSE(Find<QPushButton>("fileStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("archiveStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("choose")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("stop")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("exitButton")->isEnabled());
  ASSERT_TRUE(WaitForIngestEnd());

  EXPECT_TRUE(Find<QPushButton>("fileStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("stop")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("liveStart")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("exitButton")->isEnabled());
  ASSERT_NE(m_window->CurrentImage(), nullptr);
  EXPECT_EQ(m_window->CurrentImage()->currentLevel0Path, file);
  EXPECT_TRUE(m_window->HasDataCopy());
  // A file scan writes no level 0 file and renames nothing; the quicklook
  // document and its companions lie beside the scanned file.
  EXPECT_EQ(FilesIn(m_level0),
            (std::vector<std::string>{"GV_13_sample.enh", "GV_13_sample.gl0", "GV_13_sample.hmd", "GV_13_sample.hmi",
                                      "GV_13_sample.inf", "GV_13_sample.nmf", "GV_13_sample.qvd"}));
  EXPECT_EQ(m_lines.WithPrefix("[MAIN] Deleting all L0 files older than "),
            (std::vector<std::string>{
                "[MAIN] Deleting all L0 files older than Monday, December 31, 2012 @ 12:00:00 (GMT)"}));
  EXPECT_EQ(m_window->LineRangeText(), "1-128 (128)");
  EXPECT_EQ(m_window->PixelRangeText(), "1-600 (600)");
  EXPECT_EQ(m_window->SpacecraftText().empty(), false);
}

TEST_F(WindowScan, ChooseOpensTheLevel0FileDialogWithItsPreviewRememberedUnderTheStickyKey) {
  SetAppPrompt(nullptr);  // the program's own dialogs
  const std::string file = m_level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(WriteFrameWithDocument(SmallFrame(), file));
  auto choose = [&](auto answer) { return AnswerModal<CBrenlowFileDialog>(answer, [&] { Click("choose"); }); };

  // A first run ticks "Preview:"; the typed name shows its frame's details
  // and image view; the operator unticks the preview and takes the file.
  std::string title, folder;
  int kind = -1;
  bool ticked = false, details = false, previewed = false;
  ASSERT_TRUE(choose([&](CBrenlowFileDialog* dlg) {
    title = dlg->windowTitle().toStdString();
    folder = dlg->directory().absolutePath().toStdString();
    kind = dlg->GetPreviewKind();
    QCheckBox* preview = dlg->GetPanel()->GetPreviewCheck();
    ticked = preview->isChecked();
    auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, "GV_13_sample.gl0");
    details = dlg->GetPanel()->AreDetailsShown();
    previewed = dlg->GetPanel()->GetImageControl()->HasImage();
    preview->setFocus();
    QTest::keyClick(preview, Qt::Key_Space);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
  }));
  EXPECT_EQ(title, "Select GVAR level 0 file");
  EXPECT_EQ(folder, m_level0);
  EXPECT_EQ(kind, 1);
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(details);
  EXPECT_TRUE(previewed);
  EXPECT_EQ(Find<QLineEdit>("fileName")->text(), "GV_13_sample.gl0");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kStickyKey, &key), 0);
  DWORD stored = 7;
  RegistryReadDword(key, "File dialog preview", &stored, 7);
  RegCloseKey(key);
  EXPECT_EQ(stored, 0u);

  // The next run remembers the unticked preview; Escape keeps the choice.
  ticked = true;
  ASSERT_TRUE(choose([&](CBrenlowFileDialog* dlg) {
    ticked = dlg->GetPanel()->GetPreviewCheck()->isChecked();
    QTest::keyClick(dlg, Qt::Key_Escape);
  }));
  EXPECT_FALSE(ticked);
  EXPECT_EQ(Find<QLineEdit>("fileName")->text(), "GV_13_sample.gl0");

  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());
  ASSERT_NE(m_window->CurrentImage(), nullptr);
  EXPECT_EQ(m_window->CurrentImage()->currentLevel0Path, file);
}

// The window wakes at the system tick while something runs, seldom while
// nothing does, and never for the ingest loop outside an ingest.
TEST_F(WindowScan, TimersRunAtTheSystemTickAndTheIngestStepOnlyDuringAnIngest) {
  auto active = [&] {
    std::vector<QTimer*> timers;
    for (QTimer* t : m_window->findChildren<QTimer*>())
      if (t->isActive()) timers.push_back(t);
    return timers;
  };
  auto atTheTick = [](const std::vector<QTimer*>& timers) {
    for (QTimer* t : timers) {
      EXPECT_GE(t->interval(), 15);
      EXPECT_EQ(t->timerType(), Qt::CoarseTimer);
    }
  };
  // Idle, only the status lines' timer runs, and it slows down.
  ASSERT_EQ(active().size(), 1u);
  QTimer* status = active().front();
  atTheTick(active());
  EXPECT_TRUE(WaitUntil([&] { return status->interval() >= 200; }, 10)) << status->interval();

  // An ingest brings the status lines back to the tick, with the ingest step.
  m_prompt->m_file = WriteFrame("GV_13_sample.gl0", SmallFrame());
  Click("choose");
  Click("fileStart");
  EXPECT_EQ(active().size(), 2u);
  for (QTimer* t : active()) EXPECT_LT(t->interval(), 20);
  atTheTick(active());
  ASSERT_TRUE(WaitForIngestEnd());
  EXPECT_EQ(active().size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return status->interval() >= 200; }, 10)) << status->interval();
}

TEST_F(WindowScan, RetentionSweepKeepsWhatTheScanStillNeedsAndNeverReachesPastNow) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // A damaged frame time years ahead must not reach back to yesterday's files.
  GvarSynthOptions future = SmallFrame(now + 5LL * 365 * 86400);
  const std::string file = WriteFrame("GV_13_future.gl0", future);
  SetModified(file, now - 3 * 86400);  // an old recording is scanned
  Touch(m_level0 + "/GV_13_hour.gl0", now - 3600);
  Touch(m_level0 + "/GV_13_twodays.gl0", now - 2 * 86400);
  Touch(m_level0 + "/GV_13_twodays.qvd", now - 2 * 86400);
  Touch(m_level0 + "/Weekly/3 Wednesday/GV_13_old.gl0", now - 3 * 86400);
  Touch(m_level0 + "/Weekly/4 Thursday/GV_13_new.gl0", now - 60);
  Touch(m_level0 + "/notes.txt", now - 9 * 86400);
  // Temporary files this run made, stale and not, and an older one of another's.
  std::string old, young;
  ASSERT_EQ(CreateTempFile(m_level0, "GVS", &old), ERROR_SUCCESS);
  ASSERT_EQ(CreateTempFile(m_level0, "GVS", &young), ERROR_SUCCESS);
  Touch(old, now - 7 * 3600);
  Touch(young, now - 5 * 3600);
  Touch(m_level0 + "/GVS1A2B.tmp", now - 7 * 3600);

  // What find sees as last written before the clock's limit (now less the
  // one-day period) goes, but for the file being scanned.
  std::vector<std::string> older;
  {
    const std::string command = "cd '" + m_level0 + "' && find . -type f -iname 'GV_*' ! -newermt '@" +
                                std::to_string(now - 86400 - 60) + "' | sed 's|^\\./||' | LC_ALL=C sort";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, p)) older.push_back(std::string(line, std::strcspn(line, "\n")));
    pclose(p);
  }
  EXPECT_EQ(older, (std::vector<std::string>{"GV_13_future.gl0", "GV_13_twodays.gl0", "GV_13_twodays.qvd",
                                             "Weekly/3 Wednesday/GV_13_old.gl0"}));

  m_prompt->m_file = file;
  Click("choose");
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());

  for (const std::string& f : older)
    EXPECT_EQ(std::filesystem::exists(m_level0 + "/" + f), f == "GV_13_future.gl0") << f;
  EXPECT_FALSE(std::filesystem::exists(old));
  std::vector<std::string> left = {"GVS1A2B.tmp", std::filesystem::path(young).filename().string(),
                                   "GV_13_future.enh", "GV_13_future.gl0", "GV_13_future.hmd", "GV_13_future.hmi",
                                   "GV_13_future.inf", "GV_13_future.nmf", "GV_13_future.qvd", "GV_13_hour.gl0",
                                   "notes.txt"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(FilesIn(m_level0), left);
  // The emptied day folder of the archive goes, the one still holding a file stays.
  EXPECT_FALSE(std::filesystem::exists(m_level0 + "/Weekly/3 Wednesday"));
  EXPECT_TRUE(std::filesystem::exists(m_level0 + "/Weekly/4 Thursday/GV_13_new.gl0"));
}

TEST_F(WindowScan, ArchiveScanTakesEveryLevel0FileOfTheFolder) {
  WriteFrame("GV_13_a.gl0", SmallFrame(1357041600));
  WriteFrame("GV_13_b.gl0", SmallFrame(1357041600 + 1800));
  WriteFrame("GV_13_c.GL0", SmallFrame(1357041600 + 3600));
  std::filesystem::create_directories(m_level0 + "/folder.gl0");

  std::vector<std::string> scanned;
  Click("archiveStart");
  EXPECT_EQ(Find<QLabel>("archiveCount")->text(), "1/3");
  EXPECT_EQ(Find<QLabel>("scanningFile")->text(), "GV_13_a.gl0");
  EXPECT_EQ(Find<QProgressBar>("archiveProgress")->maximum(), 3);
  ASSERT_TRUE(WaitUntil([&] {
    const QString name = Find<QLabel>("scanningFile")->text();
    if (!name.isEmpty() && (scanned.empty() || scanned.back() != name.toStdString()))
      scanned.push_back(name.toStdString());
    return !m_app->m_ingestBusy;
  }));
  EXPECT_EQ(scanned, (std::vector<std::string>{"GV_13_a.gl0", "GV_13_b.gl0", "GV_13_c.GL0"}));
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] Deleting all L0 files older than "), 3);
  EXPECT_EQ(m_lines.Count("[SCAN] Scan thread started"), 3);
  EXPECT_EQ(Find<QLabel>("archiveCount")->text(), "");
  EXPECT_EQ(Find<QProgressBar>("archiveProgress")->value(), 0);
  EXPECT_TRUE(Find<QPushButton>("archiveStart")->isEnabled());
  EXPECT_EQ(m_window->CurrentImage()->imageTime.GetTime(), 1357041600 + 3600);
}

// Recordings copied in with their dates kept (cp -p): the later frame's
// retention sweep reaches back past the earlier file's date, yet neither
// file the scan read goes; what the sweep does delete is named in the log.
TEST_F(WindowScan, ArchiveScanKeepsEveryFileItReadAndNamesWhatTheSweepDeletes) {
  const std::int64_t first = 1357041600;
  const std::int64_t later = first + 3 * 86400;
  SetModified(WriteFrame("GV_13_a.gl0", SmallFrame(first)), first);
  SetModified(WriteFrame("GV_13_b.gl0", SmallFrame(later)), later);
  Touch(m_level0 + "/GV_13_a-old.qvd", first - 86400);
  Touch(m_level0 + "/Weekly/3 Wednesday/GV_13_x.gl0", first - 86400);

  Click("archiveStart");
  ASSERT_TRUE(WaitUntil([&] { return !m_app->m_ingestBusy; }));
  EXPECT_EQ(m_lines.Count("[SCAN] Scan thread started"), 2);
  EXPECT_TRUE(std::filesystem::exists(m_level0 + "/GV_13_a.gl0"));
  EXPECT_TRUE(std::filesystem::exists(m_level0 + "/GV_13_b.gl0"));
  // West of UTC the archive copy stands for a frame hours before its file
  // time and goes with the first sweep already: the order is the zone's.
  std::vector<std::string> deleted = m_lines.WithPrefix("[MAIN] Deleted ");
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"[MAIN] Deleted old L0 file " + m_level0 + "/GV_13_a-old.qvd",
                                               "[MAIN] Deleted old L0 file " + m_level0 +
                                                   "/Weekly/3 Wednesday/GV_13_x.gl0"}));
  EXPECT_FALSE(std::filesystem::exists(m_level0 + "/GV_13_a-old.qvd"));
}

// The file chosen through a link to the level 0 folder is the same file.
TEST_F(WindowScan, FileScanKeepsTheScannedFileWhateverPathNamesIt) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string file = WriteFrame("GV_13_copied.gl0", SmallFrame(now - 3600));
  SetModified(file, now - 3 * 86400);
  const std::string link = m_root.path() + "/elsewhere";
  std::filesystem::create_directory_symlink(m_level0, link);

  m_prompt->m_file = link + "/GV_13_copied.gl0";
  Click("choose");
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] Deleting all L0 files older than "), 1);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] Deleted "), 0);
}

TEST_F(WindowScan, StopDuringAnArchiveScanEndsAfterTheCurrentFile) {
  for (const char* name : {"GV_13_a.gl0", "GV_13_b.gl0", "GV_13_c.gl0"}) {
    GvarSynthOptions big = SmallFrame();
    big.scans = 200;
    WriteFrame(name, big);
  }
  Click("archiveStart");
  Click("stop");
  ASSERT_TRUE(WaitUntil([&] { return !m_app->m_ingestBusy; }));
  EXPECT_EQ(m_lines.Count("[SCAN] Scan thread started"), 1);
  // A file stopped before its blocks were seen is not said to hold none.
  EXPECT_EQ(m_lines.CountPrefix("[MAIN] No GVAR blocks found"), 0);
  EXPECT_EQ(Find<QLabel>("archiveCount")->text(), "");
  EXPECT_TRUE(Find<QPushButton>("archiveStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("stop")->isEnabled());
}

TEST_F(WindowScan, EmptyLevel0FolderEndsTheArchiveScanAtOnce) {
  Click("archiveStart");
  EXPECT_FALSE(m_app->m_ingestBusy);
  EXPECT_TRUE(Find<QPushButton>("archiveStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("stop")->isEnabled());
  EXPECT_EQ(Find<QLabel>("archiveCount")->text(), "");
}

TEST_F(WindowScan, FileStartWithoutAChosenFileEndsAtOnce) {
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd(10));
  EXPECT_EQ(m_window->CurrentImage(), nullptr);
  EXPECT_TRUE(Find<QPushButton>("fileStart")->isEnabled());
}

TEST_F(WindowScan, PostIngestTicksAreStationValuesAtOnce) {
  struct Case {
    const char* tick;
    DWORD STATION_VALUES::*value;
  } cases[] = {{"liveTick", &STATION_VALUES::postProcessLive},
               {"fileTick", &STATION_VALUES::postProcessFiles},
               {"archiveTick", &STATION_VALUES::postProcessArchive}};
  for (const Case& c : cases) {
    QCheckBox* box = Find<QCheckBox>(c.tick);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    EXPECT_EQ(m_app->m_station.*c.value, 1u) << c.tick;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    EXPECT_EQ(m_app->m_station.*c.value, 0u) << c.tick;
  }
}

TEST_F(WindowScan, ChannelListsKeepAColourOrAGreyImage) {
  struct Case {
    const char* list;
    int choice;
    std::array<DWORD, 4> expected;  // red, green, blue, grey
  } cases[] = {
      {"greyChannel", 4, {0, 0, 0, 4}},  // a grey channel makes a grey image
      {"redChannel", 2, {2, 3, 5, 0}},   // a colour choice restores the other colours
      {"greyChannel", 0, {2, 3, 5, 0}},  // Grey "-" keeps the colours
      {"blueChannel", 0, {2, 3, 5, 0}},  // "-" in a colour list means its default
      {"greenChannel", 1, {2, 1, 5, 0}},
  };
  for (const Case& c : cases) {
    QComboBox* list = Find<QComboBox>(c.list);
    list->setCurrentIndex(c.choice);
    emit list->activated(c.choice);
    const STATION_VALUES& s = m_app->m_station;
    EXPECT_EQ((std::array<DWORD, 4>{s.redChannel, s.greenChannel, s.blueChannel, s.greyChannel}), c.expected)
        << c.list << " " << c.choice;
    EXPECT_EQ(Find<QComboBox>("redChannel")->currentIndex(), static_cast<int>(c.expected[0]));
    EXPECT_EQ(Find<QComboBox>("greyChannel")->currentIndex(), static_cast<int>(c.expected[3]));
  }
  EXPECT_EQ(Find<QComboBox>("redChannel")->itemText(5), "Infra-red 2");
}

}  // namespace

namespace {

// The read-outs under the cursor of the Most recent view come from the
// finished frame's own navigation and calibrations.
TEST_F(WindowScan, CursorReadoutsShowPositionLatitudeLongitudeAndValues) {
  const std::string file = WriteFrame("GV_13_sample.gl0", SmallFrame());
  m_prompt->m_file = file;
  Click("choose");
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());
  Find<QTabBar>("viewTabs")->setCurrentIndex(1);
  EXPECT_EQ(Find<QLabel>("dateTime")->text(), " Tuesday, January 1, 2013 @ 12:00:00 (GMT)");

  QLineEdit* x = Find<QLineEdit>("cursorX");
  QLineEdit* y = Find<QLineEdit>("cursorY");
  // The middle of the quicklook is the frame's reference pixel (column 301,
  // line 65), where the synthesiser puts the sub-satellite point of GOES 13,
  // 0.125 degrees north at 75 degrees west.
  // Lines are drawn 1.748 times as high as columns are wide; row 113 holds line 65.
  x->setText("300");
  y->setText("113");
  EXPECT_EQ(Find<QLabel>("xValue")->text(), " 301");
  EXPECT_EQ(Find<QLabel>("yValue")->text(), " 65");
  EXPECT_EQ(Find<QLabel>("latValue")->text(), QString::fromUtf8(" 0.1\xC2\xB0N"));
  EXPECT_EQ(Find<QLabel>("lonValue")->text(), QString::fromUtf8(" 75.0\xC2\xB0W"));
  // Colour from visible (albedo in percent), water vapour and infra-red 2
  // (Celsius), in a tile off the cold bright middle column.
  x->setText("250");
  EXPECT_TRUE(Find<QLabel>("rValue")->text().endsWith("%")) << Find<QLabel>("rValue")->text().toStdString();
  EXPECT_TRUE(Find<QLabel>("gValue")->text().endsWith(QString::fromUtf8("\xC2\xB0" "C")))
      << Find<QLabel>("gValue")->text().toStdString();
  EXPECT_TRUE(Find<QLabel>("bValue")->text().endsWith(QString::fromUtf8("\xC2\xB0" "C")));

  // Off the earth: no latitude, longitude or values; no cursor: the same.
  x->setText("20000");
  EXPECT_EQ(Find<QLabel>("latValue")->text(), "n/a");
  EXPECT_EQ(Find<QLabel>("rValue")->text(), "n/a");
  x->setText("");
  EXPECT_EQ(Find<QLabel>("xValue")->text(), "");
  EXPECT_EQ(Find<QLabel>("lonValue")->text(), "n/a");

  // The mouse over the quicklook reports the pixel under it into the edits.
  CImageControl* view = m_window->RecentView();
  const POINT client = view->ImageToClient(POINT{300, 113}, false, false);
  Move(view, QPoint(client.x, client.y));
  EXPECT_TRUE(WaitUntil([&] { return x->text() == "300" && y->text() == "113"; }, 10))
      << x->text().toStdString() << "," << y->text().toStdString();
  EXPECT_EQ(Find<QLabel>("xValue")->text(), " 301");
  EXPECT_EQ(Find<QLabel>("yValue")->text(), " 65");
}

}  // namespace
