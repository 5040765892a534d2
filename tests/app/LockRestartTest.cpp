// The Lock button through the real password dialog: the state is written at
// once, a restarted program comes up locked on the Status page, and only the
// password opens it again.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabBar>

#include "app/AppStrings.h"
#include "app/SecurityDlg.h"
#include "app/UserLock.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/DialogTestSupport.h"

namespace {

class LockRestart : public StationTest {
 public:
  // The password dialog that the Lock button opens gets `password` typed
  // (twice when it asks twice) and OK; a message box in between is answered.
  ShownMessages LockWith(const char* password, const char* second = nullptr) {
    bool typed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<CSecurityDlg*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (typed) {  // refused: give up
        dialog->reject();
        return;
      }
      typed = true;
      auto* first = dialog->findChild<QLineEdit*>("password");
      auto* again = dialog->findChild<QLineEdit*>("again");
      QTest::keyClicks(first, password);
      if (again->isVisible()) QTest::keyClicks(again, second ? second : password);
      QTest::mouseClick(dialog->findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    poll.start(10);
    const ShownMessages shown = AnswerMessages([&] { Click("lockButton"); });
    poll.stop();
    EXPECT_TRUE(typed);
    return shown;
  }
  DWORD StoredState() {
    HKEY key = nullptr;
    EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kStationKey, &key, nullptr, false), ERROR_SUCCESS);
    DWORD state = 0;
    RegistryReadDword(key, "State", &state, 0);
    RegCloseKey(key);
    return state;
  }
  void Restart() {
    m_window.reset();
    m_app->ExitInstance();
    m_app.reset();
    ASSERT_NO_FATAL_FAILURE(Start());
  }
};

TEST_F(LockRestart, ALockedProgramComesUpLockedAndOnlyThePasswordOpensIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SetAppPrompt(nullptr);  // the program's own dialogs
  EXPECT_EQ(LockWith("Secret 1").count, 0);
  ASSERT_TRUE(m_app->m_lock.locked);
  EXPECT_EQ(StoredState(), 1u);

  ASSERT_NO_FATAL_FAILURE(Restart());
  SetAppPrompt(nullptr);
  EXPECT_TRUE(m_app->m_lock.locked);
  EXPECT_EQ(m_app->m_lock.password, "Secret 1");
  EXPECT_EQ(Find<QTabBar>("pageTabs")->currentIndex(), CTessmirDlg::StatusPage);
  EXPECT_TRUE(Find<QWidget>("statusPage")->isVisible());
  EXPECT_FALSE(Find<QTabBar>("pageTabs")->isEnabled());

  // Case matters.
  const ShownMessages wrong = LockWith("secret 1");
  EXPECT_EQ(wrong.text, "The password entered is incorrect.\nPlease try again.");
  EXPECT_TRUE(m_app->m_lock.locked);
  EXPECT_EQ(LockWith("Secret 1").count, 0);
  EXPECT_FALSE(m_app->m_lock.locked);
  EXPECT_EQ(StoredState(), 9461u);

  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_FALSE(m_app->m_lock.locked);
  EXPECT_TRUE(Find<QTabBar>("pageTabs")->isEnabled());
}

// A full disk refuses the registry's writes: the lock is reported unsaved,
// and the state is written again when the program ends.
TEST_F(LockRestart, ALockTheRegistryRefusesIsReportedAndWrittenAgainAtExit) {
  ASSERT_NO_FATAL_FAILURE(Start());
  m_prompt->m_password = "Secret 2";
  RegistrySetWriteFailure(ERROR_DISK_FULL);
  Click("lockButton");
  RegistrySetWriteFailure(ERROR_SUCCESS);
  ASSERT_TRUE(m_app->m_lock.locked);
  EXPECT_EQ(m_lines.Count("Software locked"), 1);
  EXPECT_EQ(m_lines.Count("Could not save the lock state"), 1);
  EXPECT_EQ(StoredState(), 9461u);

  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_TRUE(m_app->m_lock.locked);
  EXPECT_EQ(m_app->m_lock.password, "Secret 2");
}

// A refused write is reported to the caller and leaves the stored state.
TEST(LockState, AStateTheRegistryRefusesIsReportedAndTheStoredOneStays) {
  TempFolder home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path());
  RegistryReopenStore();
  const LOCK_RECORD old{false, "old"};
  ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kStationKey, &old));
  RegistrySetWriteFailure(ERROR_DISK_FULL);
  const LOCK_RECORD fresh{true, "new"};
  EXPECT_FALSE(WriteLockState(HKEY_CURRENT_USER, kStationKey, &fresh));
  RegistrySetWriteFailure(ERROR_SUCCESS);
  LOCK_RECORD read;
  ASSERT_TRUE(ReadLockState(HKEY_CURRENT_USER, kStationKey, &read));
  EXPECT_FALSE(read.locked);
  EXPECT_EQ(read.password, "old");
  RegistryReopenStore();
}

}  // namespace
