// Closing, exit and the lock of the main window, with the questions answered
// by a script.
#include <gtest/gtest.h>
#include <utime.h>

#include <QCloseEvent>
#include <QTabBar>

#include "platform/files/TempFiles.h"
#include "tests/app/AppTestSupport.h"

namespace {

// The members are public because the exit test's lambdas call them through a WindowExit pointer,
// which protected access would not allow from the derived test class.
class WindowExit : public StationTest {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    m_level0 = UseLevel0Folder();
  }
  void Escape() { QTest::keyClick(m_window.get(), Qt::Key_Escape); }
  // Qt sends a close event that the window may refuse. The result is dropped here, so tests judge
  // by visibility or by the messages shown.
  void CloseBox() { m_window->close(); }

  std::string m_level0;
};

// The refusals come first, since a "Yes" closes the window and would leave nothing for the other
// ways out to act on.
TEST_F(WindowExit, EscapeExitButtonAndCloseBoxAllAskTheExitQuestion) {
  struct Case {
    const char* how;
    std::function<void(WindowExit*)> act;
  } cases[] = {{"Escape", [](WindowExit* t) { t->Escape(); }},
               {"Exit", [](WindowExit* t) { t->Click("exitButton"); }},
               {"close box", [](WindowExit* t) { t->CloseBox(); }}};
  for (const Case& c : cases) {
    m_prompt->AnswerNo();
    c.act(this);
    EXPECT_TRUE(m_window->isVisible()) << c.how;
  }
  // Comparing the whole list also catches a way out that asks twice or not at all.
  EXPECT_EQ(m_prompt->Asked(), std::vector<std::string>(3, "Are you sure you want to exit Halvane?"));
  EXPECT_EQ(m_prompt->Icons().back(), IAppPrompt::Question);

  m_prompt->AnswerYes();
  Click("exitButton");
  EXPECT_FALSE(m_window->isVisible());
  // Qt's own handling of Escape in a dialog would give Rejected, so this shows that the exit went
  // through the window's own path.
  EXPECT_EQ(m_window->result(), QDialog::Accepted);
}

// Only the temporary files this run made go: not another run's, not another
// program's, not those below the level 0 folder.
TEST_F(WindowExit, ExitDeletesOnlyTheTemporaryFilesThisRunMadeInTheLevel0Folder) {
  std::string made[2];
  ASSERT_EQ(CreateTempFile(m_level0, "GVS", &made[0]), ERROR_SUCCESS);
  ASSERT_EQ(CreateTempFile(m_level0, "GVM", &made[1]), ERROR_SUCCESS);
  std::filesystem::create_directories(m_level0 + "/sub");
  std::string below;
  ASSERT_EQ(CreateTempFile(m_level0 + "/sub", "GVS", &below), ERROR_SUCCESS);
  // The first name has the look of a temporary file of this program but was not made through
  // CreateTempFile, so a sweep going by name alone would wrongly take it.
  for (const char* name : {"GVS1A2B.tmp", "notes.tmp", "GV_13_keep.gl0"}) {
    FILE* f = std::fopen((m_level0 + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // A link of this run's name leads elsewhere.
  const std::string linked = m_level0 + "/GVS2C3D.tmp";
  // The target is one of the files the exit deletes, so the link is left dangling afterwards.
  std::filesystem::create_symlink(made[1], linked);
  m_prompt->AnswerYes();
  Click("exitButton");
  EXPECT_EQ(FilesIn(m_level0), (std::vector<std::string>{"GVS1A2B.tmp", "GV_13_keep.gl0", "notes.tmp"}));
  // is_symlink looks at the link itself. exists() would follow it to the deleted target and report
  // false.
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
  EXPECT_TRUE(std::filesystem::exists(below));
  for (const std::string& path : made) EXPECT_EQ(m_lines.Count("[MAIN] Deleted temporary file " + path), 1);
}

TEST_F(WindowExit, CloseDuringAnIngestIsRefused) {
  GvarSynthOptions big = SmallFrame();
  // Makes the scan long enough to be still running when the window is asked to close; had it
  // ended, the exit question would come instead of the refusal.
  big.scans = 400;
  const std::string file = m_level0 + "/GV_13_big.gl0";
  ASSERT_TRUE(CGvarSynth(big).WriteFile(file));
  m_prompt->m_file = file;
  Click("choose");
  Click("fileStart");
  CloseBox();
  Escape();
  EXPECT_TRUE(m_window->isVisible());
  EXPECT_EQ(m_prompt->Messages(),
            (std::vector<std::string>{"You cannot close the Halvane software while ingest is in progress."}));
  EXPECT_EQ(m_prompt->Icons().back(), IAppPrompt::Exclamation);
  // The refusal comes before the exit question, which is never put to the operator.
  EXPECT_TRUE(m_prompt->Asked().empty());
  // The scan is stopped and waited for, so that none is running when the fixture is torn down.
  Click("stop");
  ASSERT_TRUE(WaitForIngestEnd());
}

TEST_F(WindowExit, LockShowsTheStatusPageAndRefusesPagesAndClosingUntilUnlocked) {
  m_prompt->m_password = "Secret";
  Click("lockButton");
  EXPECT_EQ(m_prompt->m_lockCaptions.back(), "Lock Halvane");
  EXPECT_EQ(m_prompt->m_lockPrompts.back(),
            "Please enter a password of your choice which will be needed to unlock the Halvane software. The "
            "password is case-sensitive.");
  EXPECT_TRUE(m_app->m_lock.locked);
  QTabBar* pages = Find<QTabBar>("pageTabs");
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_FALSE(pages->isEnabled());
  // A disabled tab bar blocks only the user's input, and a call from code still changes the tab.
  // The window itself has to bring the Status page back.
  pages->setCurrentIndex(0);
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_FALSE(Find<QPushButton>("exitButton")->isEnabled());
  EXPECT_EQ(Find<QPushButton>("lockButton")->text(), "Unlock...");
  CloseBox();
  EXPECT_EQ(m_prompt->Messages(), (std::vector<std::string>{"You cannot close the Halvane software while it is locked."}));
  EXPECT_EQ(m_lines.WithPrefix("Software "), (std::vector<std::string>{"Software locked"}));
  // Locking is logged but raises no alarm, whereas the unlock further down does both.
  EXPECT_TRUE(m_lines.Alarms().empty());

  // A wrong password changes nothing.
  m_prompt->m_password = "secret";
  Click("lockButton");
  EXPECT_EQ(m_prompt->m_lockCaptions.back(), "Unlock Halvane");
  EXPECT_TRUE(m_app->m_lock.locked);

  m_prompt->m_password = "Secret";
  Click("lockButton");
  EXPECT_FALSE(m_app->m_lock.locked);
  EXPECT_TRUE(pages->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("exitButton")->isEnabled());
  EXPECT_EQ(Find<QPushButton>("lockButton")->text(), "Lock...");
  pages->setCurrentIndex(0);
  EXPECT_EQ(pages->currentIndex(), 0);
  // The full list holds one entry for each change, so the failed attempt in between left none; the
  // same goes for the alarms below.
  EXPECT_EQ(m_lines.WithPrefix("Software "), (std::vector<std::string>{"Software locked", "Software unlocked"}));
  EXPECT_EQ(m_lines.Alarms(), (std::vector<std::string>{"The Halvane software has been unlocked."}));
}

// Locked from whichever page, the window shows the Status page, and keeps it
// shown after the unlock; the other pages stay hidden.
TEST_F(WindowExit, LockingFromAnyPageShowsTheStatusPageLockedAndAfterTheUnlock) {
  QTabBar* pages = Find<QTabBar>("pageTabs");
  auto* status = Find<QWidget>("statusPage");
  auto* ingest = Find<QWidget>("ingestPage");
  auto* configuration = Find<QWidget>("configurationPage");
  m_prompt->m_password = "Secret";
  for (int from : {CTessmirDlg::StatusPage, CTessmirDlg::IngestPage, CTessmirDlg::ConfigurationPage}) {
    SCOPED_TRACE(from);
    // A real click works only on an enabled tab bar, so from the second round on this also shows
    // that the unlock before it gave the pages back.
    QTest::mouseClick(pages, Qt::LeftButton, Qt::NoModifier, pages->tabRect(from).center());
    ASSERT_EQ(pages->currentIndex(), from);
    // The first click locks and the second unlocks with the same password, so each round ends
    // unlocked on the Status page, ready for the next.
    for (bool locked : {true, false}) {
      Click("lockButton");
      ASSERT_EQ(m_app->m_lock.locked, locked);
      EXPECT_EQ(pages->currentIndex(), CTessmirDlg::StatusPage);
      EXPECT_TRUE(status->isVisible());
      EXPECT_FALSE(ingest->isVisible());
      EXPECT_FALSE(configuration->isVisible());
    }
  }
}

// No password is scripted here, which stands for the operator cancelling the dialog.
TEST_F(WindowExit, CancelledLockDialogChangesNothing) {
  Click("lockButton");
  EXPECT_FALSE(m_app->m_lock.locked);
  EXPECT_TRUE(m_lines.WithPrefix("Software ").empty());
  // Locking would have moved the window to the Status page at index 1.
  EXPECT_EQ(Find<QTabBar>("pageTabs")->currentIndex(), 0);
}

}  // namespace
