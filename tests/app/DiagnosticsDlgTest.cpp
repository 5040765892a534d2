/*
 * Drives the diagnostics dialog with real clicks and keys on an offscreen display and compares
 * what it shows and stores with a settings object. The fixture creates one QApplication for the
 * suite and fills the settings anew before each test. A dialog is built from those settings, its
 * widgets are found by object name, and the results are read from the widgets while it is open and
 * from the settings after OK or Cancel.
 */
#include "app/DiagnosticsDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "station/Diagnostics.h"

namespace {

class DiagnosticsDlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt allows one application object per process. If one exists already, s_app stays null and
    // the teardown deletes nothing.
    if (QCoreApplication::instance()) return;
    // The final 0 keeps a platform already chosen in the environment. The variable must be set
    // before QApplication is constructed, which is when Qt reads it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // outlive this function.
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    s_app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete s_app;
    s_app = nullptr;
  }
  void SetUp() override {
    m_settings.SetLogBaseFolder("/home/op/.local/share/Brenlow/GVAR");
    m_settings.SetLogFolderName("Log files");
    m_settings.SetRecipients("ops@example.org");
    m_settings.SetSender("gvar@example.org");
    m_settings.SetSmtpHost("mail.example.org");
    m_settings.SetSubject("Brenlow Halvane alarm");
  }
  template <class T>
  static T* Find(CDiagnosticsDlg& dlg, const char* name) {
    T* w = dlg.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // The click lands near the left edge, on the box of a check box: the middle of a widget
  // stretched wider than its text may not react.
  static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, w->height() / 2)); }

  static inline QApplication* s_app = nullptr;
  CDiagnostics m_settings;
};

TEST_F(DiagnosticsDlgTest, OpensWithTheSettingsAndTicksChangeStatusAndFields) {
  m_settings.SetLogEnabled(false);
  m_settings.SetAlarmEnabled(false);
  CDiagnosticsDlg dlg(m_settings);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_EQ(dlg.windowTitle(), "Diagnostics");
  auto* log = Find<QCheckBox>(dlg, "logActivity");
  auto* alarms = Find<QCheckBox>(dlg, "sendAlarms");
  auto* to = Find<QLineEdit>(dlg, "to");
  auto* from = Find<QLineEdit>(dlg, "from");
  auto* host = Find<QLineEdit>(dlg, "smtpHost");
  EXPECT_EQ(log->text(), "Log activity");
  EXPECT_EQ(alarms->text(), "Send e-mail alarms");
  EXPECT_FALSE(log->isChecked());
  EXPECT_FALSE(alarms->isChecked());
  EXPECT_EQ(dlg.GetStatusText(), "Activity will not be logged.");
  EXPECT_EQ(to->text(), "ops@example.org");
  EXPECT_EQ(from->text(), "gvar@example.org");
  EXPECT_EQ(host->text(), "mail.example.org");
  for (QWidget* w : {static_cast<QWidget*>(to), static_cast<QWidget*>(from), static_cast<QWidget*>(host)})
    EXPECT_FALSE(w->isEnabled());
  for (const char* label : {"To:", "From:", "SMTP host:"}) {
    // The flag makes a label that is absent fail the test; the loop alone would pass without
    // checking anything.
    bool found = false;
    for (QLabel* l : dlg.findChildren<QLabel*>())
      if (l->text() == label) {
        found = true;
        EXPECT_FALSE(l->isEnabled()) << label;
      }
    EXPECT_TRUE(found) << label;
  }

  Click(log);
  EXPECT_TRUE(log->isChecked());
  EXPECT_EQ(dlg.GetStatusText(),
            "A weekly archive of log files will be created in \"/home/op/.local/share/Brenlow/GVAR/Log files\".");
  // The second click shows that the status follows the tick both ways.
  Click(log);
  EXPECT_EQ(dlg.GetStatusText(), "Activity will not be logged.");
  Click(alarms);
  for (QWidget* w : {static_cast<QWidget*>(to), static_cast<QWidget*>(from), static_cast<QWidget*>(host)})
    EXPECT_TRUE(w->isEnabled());
  for (QLabel* l : dlg.findChildren<QLabel*>()) EXPECT_TRUE(l->isEnabled());
}

TEST_F(DiagnosticsDlgTest, OkStoresTicksAndTextsCancelChangesNothing) {
  m_settings.SetLogEnabled(true);
  m_settings.SetAlarmEnabled(true);
  // Cancel comes first because both rounds share m_settings: the OK round can then expect the same
  // starting values, which also shows that Cancel left them alone.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    CDiagnosticsDlg dlg(m_settings);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* log = Find<QCheckBox>(dlg, "logActivity");
    auto* host = Find<QLineEdit>(dlg, "smtpHost");
    auto* to = Find<QLineEdit>(dlg, "to");
    EXPECT_TRUE(log->isChecked());
    EXPECT_TRUE(host->isEnabled());
    Click(log);
    // Selecting everything makes the first key replace the old text.
    host->selectAll();
    QTest::keyClicks(host, "smtp.station.test");
    to->selectAll();
    QTest::keyClicks(to, "a@example.org, b@example.org");
    auto* buttons = dlg.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QPushButton* button = buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), ok ? QDialog::Accepted : QDialog::Rejected);
    // The click took the tick off, so Cancel leaves logging on and OK stores it as off.
    EXPECT_EQ(m_settings.IsLogEnabled(), !ok);
    EXPECT_EQ(m_settings.GetSmtpHost(), ok ? "smtp.station.test" : "mail.example.org");
    EXPECT_EQ(m_settings.GetRecipients(), ok ? "a@example.org, b@example.org" : "ops@example.org");
    EXPECT_TRUE(m_settings.IsAlarmEnabled());
    EXPECT_EQ(m_settings.GetSender(), "gvar@example.org");
    EXPECT_EQ(m_settings.GetSubject(), "Brenlow Halvane alarm");  // not shown, not touched
  }
}

}  // namespace
