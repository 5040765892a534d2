/*
 * Drives the password dialog with typed keys and button clicks and checks what happens to the lock
 * record it was given. In mode 0 the operator chooses a password by typing it twice, and in mode 1
 * enters the stored one once to unlock. The dialog works on the test's LOCK_RECORD through a
 * pointer, so the record has to outlive it and shows the outcome directly. An accepted OK changes
 * the record; an error or a cancel leaves it as it was.
 */
#include "app/SecurityDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "tests/app/DialogTestSupport.h"

namespace {

class SecurityDlgTest : public ::testing::Test {
 protected:

  // Types the texts and presses OK; an error message that comes up is read
  // and closed with its own button.
  ShownMessages TypeAndOk(CSecurityDlg& dlg, const QString& first, const QString& second) {
    auto* password = dlg.findChild<QLineEdit*>("password");
    auto* again = dlg.findChild<QLineEdit*>("again");
    password->clear();
    again->clear();
    QTest::keyClicks(password, first);
    // In mode 1 the copy field is hidden and the second text is ignored. isHidden tells whether
    // the field itself was hidden, whether or not the dialog is on screen yet.
    if (!again->isHidden()) QTest::keyClicks(again, second);
    return AnswerMessages([&] { QTest::mouseClick(dlg.findChild<QPushButton*>("ok"), Qt::LeftButton); });
  }
};

TEST_F(SecurityDlgTest, ChoosingTwoEqualTextsLocksWithThem) {
  // Two empty fields are equal as well, so they lock with an empty password, which replaces "old".
  // Mode 0 applies here without a call to SetMode.
  for (const QString& typed : {QString("Secret 42"), QString("")}) {
    LOCK_RECORD lock{false, "old"};
    CSecurityDlg dlg;
    dlg.SetLockRecord(&lock);
    dlg.SetPrompt("Choose a password to lock the program.");
    dlg.show();
    const ShownMessages shown = TypeAndOk(dlg, typed, typed);
    EXPECT_EQ(shown.count, 0);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(lock.locked);
    EXPECT_EQ(lock.password, typed.toStdString());
  }
}

TEST_F(SecurityDlgTest, ErrorsUseTheCaptionEmptyBothFieldsAndLeaveTheRecord) {
  struct Case {
    int mode;
    QString first, second;
    const char* message;
  };
  // "alphA" and "Station" differ from the right text only in the case of one letter, so the
  // comparison must be case-sensitive. In mode 1 an empty entry is a wrong password like any
  // other.
  const Case cases[] = {
      {0, "alpha", "alphA", "The password entered did not match the copy.\nPlease enter it again."},
      {0, "alpha", "", "The password entered did not match the copy.\nPlease enter it again."},
      {1, "Station", "", "The password entered is incorrect.\nPlease try again."},
      {1, "", "", "The password entered is incorrect.\nPlease try again."},
  };
  for (const Case& c : cases) {
    LOCK_RECORD lock{c.mode == 1, "station"};
    CSecurityDlg dlg;
    dlg.SetLockRecord(&lock);
    dlg.SetCaption("Ground station");
    dlg.SetMode(c.mode);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const ShownMessages shown = TypeAndOk(dlg, c.first, c.second);
    EXPECT_EQ(shown.count, 1) << c.message;
    EXPECT_EQ(shown.title, "Ground station");
    EXPECT_EQ(shown.text, c.message);
    EXPECT_EQ(shown.icon, QMessageBox::Warning);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.findChild<QLineEdit*>("password")->text(), "");
    EXPECT_EQ(dlg.findChild<QLineEdit*>("again")->text(), "");
    // focusWidget names the child that has the focus within the dialog even when the window is not
    // the active one, so the check does not depend on the window manager.
    EXPECT_EQ(dlg.focusWidget(), dlg.findChild<QLineEdit*>("password"));
    EXPECT_EQ(lock.locked, c.mode == 1);
    EXPECT_EQ(lock.password, "station");
  }
}

TEST_F(SecurityDlgTest, EnteringThePasswordUnlocksAndKeepsIt) {
  LOCK_RECORD lock{true, "station"};
  CSecurityDlg dlg;
  dlg.SetLockRecord(&lock);
  dlg.SetMode(1);
  dlg.show();
  EXPECT_EQ(TypeAndOk(dlg, "station", "").count, 0);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(lock.locked);
  EXPECT_EQ(lock.password, "station");
}

TEST_F(SecurityDlgTest, ModesShowOrHideTheCopyAndTextsApply) {
  struct Case {
    int set, mode;
    bool copyShown;
  };
  // The third case sets mode 5 and reads back 1, with the copy field hidden as for unlocking.
  for (const Case c : {Case{0, 0, true}, Case{1, 1, false}, Case{5, 1, false}}) {
    LOCK_RECORD lock;
    CSecurityDlg dlg;
    dlg.SetLockRecord(&lock);
    dlg.SetTitle("Unlock");
    dlg.SetMode(c.set);
    dlg.SetOkText("Unlock");
    // An empty text keeps the button's own "Cancel" instead of blanking it.
    dlg.SetCancelText("");
    dlg.show();
    // isVisible is true only while the parents are shown too, so the dialog has to be up before
    // the fields are checked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.GetMode(), c.mode);
    EXPECT_EQ(dlg.windowTitle(), "Unlock");
    EXPECT_EQ(dlg.findChild<QLineEdit*>("again")->isVisible(), c.copyShown);
    EXPECT_EQ(dlg.findChild<QLabel*>("againLabel")->isVisible(), c.copyShown);
    EXPECT_EQ(dlg.findChild<QPushButton*>("ok")->text(), "Unlock");
    EXPECT_EQ(dlg.findChild<QPushButton*>("cancel")->text(), "Cancel");
  }
}

TEST_F(SecurityDlgTest, CancelLeavesTheRecordUnchanged) {
  for (int mode : {0, 1}) {
    LOCK_RECORD lock{mode == 1, "station"};
    CSecurityDlg dlg;
    dlg.SetLockRecord(&lock);
    dlg.SetMode(mode);
    dlg.show();
    // The typed text would be accepted in either mode: OK would lock the record in mode 0 and
    // unlock it in mode 1. The locked flag therefore shows that Cancel did neither.
    QTest::keyClicks(dlg.findChild<QLineEdit*>("password"), "station");
    QTest::keyClicks(dlg.findChild<QLineEdit*>("again"), "station");
    QTest::mouseClick(dlg.findChild<QPushButton*>("cancel"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(lock.locked, mode == 1);
    EXPECT_EQ(lock.password, "station");
  }
}

}  // namespace
