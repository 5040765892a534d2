/*
 * Shows the receiver status dialog for several receiver type numbers and checks the text, the
 * message and the port traffic that result. A dialog gets its type, settings and mode before Open
 * shows it, because the first update runs by itself soon after that. Where traffic matters, a
 * simulator holds the other end of the port named in the settings, and its command log tells
 * whether the dialog asked the receiver anything.
 */
#include "app/ReceiverStatusDlg.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>

#include "devices/receivers/ReceiverSettings.h"
#include "tests/app/DialogTestSupport.h"
#include "tools/receiversim/ReceiverSimulator.h"

namespace {

class ReceiverStatusDlgTest : public ::testing::Test {
 protected:

  // Opens the dialog and lets its first update run, answering any message.
  static ShownMessages Open(CReceiverStatusDlg& dlg) {
    return AnswerMessages([&] {
      dlg.show();
      // The wait runs the event loop inside AnswerMessages, so a message raised by the first
      // update is counted and closed here instead of blocking the test.
      QTest::qWait(50);
    });
  }
  static std::string Text(CReceiverStatusDlg& dlg) {
    return dlg.findChild<QPlainTextEdit*>("statusText")->toPlainText().toStdString();
  }
};

TEST_F(ReceiverStatusDlgTest, WithoutAReceiverClassOrSettingsTheUpdateFailsAtOnce) {
  struct Case {
    int type;
    bool withSettings;
  };
  auto settings = CreateReceiverSettings(1);
  // The first three cases have settings but a type without a status; the last has type 6, which
  // works in the next test, so there the failure comes from the absent settings alone.
  for (const Case c : {Case{0, true}, Case{5, true}, Case{-1, true}, Case{6, false}}) {
    CReceiverStatusDlg dlg;
    dlg.SetReceiverType(c.type);
    if (c.withSettings) dlg.SetSettings(settings.get());
    dlg.SetMode(3);
    const ShownMessages shown = Open(dlg);
    EXPECT_EQ(shown.count, 1) << c.type;
    EXPECT_EQ(shown.text, "The receiver status could not be updated.");
    EXPECT_EQ(shown.icon, QMessageBox::Warning);
    EXPECT_EQ(Text(dlg), "");
    EXPECT_EQ(dlg.windowTitle(), "Receiver status");
  }
}

TEST_F(ReceiverStatusDlgTest, TheGtiReceiverShowsItsStoredStateWithoutTouchingItsPort) {
  CReceiverSimulator line(CReceiverSimulator::Protocol::LRD200B);
  ASSERT_TRUE(line.Start());
  auto settings = CreateReceiverSettings(6, 3);
  settings->m_sPort = line.GetSlavePath();
  CReceiverStatusDlg dlg;
  dlg.SetReceiverType(6);
  dlg.SetSettings(settings.get());
  dlg.SetMode(3);
  EXPECT_EQ(Open(dlg).count, 0);
  const std::string text = Text(dlg);
  EXPECT_NE(text.find("GTI Electronics"), std::string::npos) << text;
  EXPECT_NE(text.find("GVAR"), std::string::npos) << text;
  EXPECT_TRUE(line.GetCommands().empty());
}

TEST_F(ReceiverStatusDlgTest, AQuorumReceiverIsAskedOnItsPortAndUpdateAsksAgain) {
  CReceiverSimulator line(CReceiverSimulator::Protocol::MetCom);
  ASSERT_TRUE(line.Start());
  auto settings = CreateReceiverSettings(1, 3);
  settings->m_sPort = line.GetSlavePath();
  CReceiverStatusDlg dlg;
  dlg.SetReceiverType(1);
  dlg.SetSettings(settings.get());
  dlg.SetMode(3);
  ASSERT_EQ(Open(dlg).count, 0);
  const std::string first = Text(dlg);
  EXPECT_NE(first.find("Quorum MetCom/LRD-100"), std::string::npos) << first;
  EXPECT_EQ(first.find('\r'), std::string::npos);
  EXPECT_FALSE(line.GetCommands().empty());

  // With the log emptied, commands found after the click can only come from the button's own
  // update.
  line.ClearCommands();
  EXPECT_EQ(AnswerMessages([&] { QTest::mouseClick(dlg.findChild<QPushButton*>("updateStatus"), Qt::LeftButton); })
                .count,
            0);
  EXPECT_FALSE(line.GetCommands().empty());
  EXPECT_EQ(Text(dlg), first);
}

TEST_F(ReceiverStatusDlgTest, CopyPutsTheWholeTextOnTheClipboardAndLeavesNoSelection) {
  auto settings = CreateReceiverSettings(6, 3);
  // Type 0 has no status and leaves the text empty, so copying must replace "before" with nothing
  // rather than leave it on the clipboard.
  for (int type : {6, 0}) {
    CReceiverStatusDlg dlg;
    dlg.SetReceiverType(type);
    dlg.SetSettings(settings.get());
    dlg.SetMode(3);
    Open(dlg);
    QApplication::clipboard()->setText("before");
    QTest::mouseClick(dlg.findChild<QPushButton*>("copy"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Text(dlg)) << type;
    EXPECT_FALSE(dlg.findChild<QPlainTextEdit*>("statusText")->textCursor().hasSelection());
  }
}

}  // namespace
