// The window on a real X server: this test program runs itself again under
// xvfb-run with the X platform, scans a synthesised file from the Ingest
// page there, and ImageMagick's import takes a screenshot of the X screen
// as a test artefact (for looking at, not for asserting); and the password
// dialog gives the keyboard back to its field after a wrong password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTabBar>
#include <cstdio>
#include <cstdlib>

#include "app/SecurityDlg.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/DialogTestSupport.h"

namespace {

constexpr char kScreenshotVariable[] = "HALVANE_XVFB_SCREENSHOT";

std::string SelfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

int RunShell(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs one disabled inner test of this program under xvfb-run with the X
// platform; the environment given goes before the program.
std::string RunInnerUnderXvfb(const std::string& test, const std::string& environment, int* rc) {
  std::string output;
  const std::string suppressions = std::string(HALVANE_FIXTURES) + "/app/x-server-leaks.supp";
  *rc = RunShell("xvfb-run -a -s '-screen 0 1400x900x24' env QT_QPA_PLATFORM=xcb LSAN_OPTIONS=suppressions='" +
                     suppressions + "' " + environment + " '" + SelfPath() + "' --gtest_filter='" + test +
                     "' --gtest_also_run_disabled_tests 2>&1",
                 &output);
  return output;
}

TEST(XvfbWindow, ScansASynthesisedFileOnARealXServer) {
  const std::string folder = std::string(HALVANE_BINARY_DIR) + "/test-artifacts";
  std::filesystem::create_directories(folder);
  const std::string shot = folder + "/halvane-window.png";
  std::filesystem::remove(shot);
  int rc = -1;
  const std::string output = RunInnerUnderXvfb("XvfbInner.DISABLED_FileScanThenScreenshot",
                                               std::string(kScreenshotVariable) + "='" + shot + "'", &rc);
  ASSERT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  std::string check;
  EXPECT_EQ(RunShell("pngcheck '" + shot + "' 2>&1", &check), 0) << check;
  std::string size;
  RunShell("/usr/bin/identify -format '%wx%h' '" + shot + "' 2>&1", &size);
  EXPECT_EQ(size, "1400x900");
}

// Without a window manager nothing hands the activation back to the
// password dialog when its error message closes: it takes it back itself.
TEST(XvfbWindow, PasswordFieldHasTheKeyboardAgainAfterAWrongPassword) {
  int rc = -1;
  const std::string output = RunInnerUnderXvfb("XvfbPassword.DISABLED_WrongPasswordThenTheFieldHasTheFocus", "", &rc);
  ASSERT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(XvfbPassword, DISABLED_WrongPasswordThenTheFieldHasTheFocus) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "runs under xvfb-run from XvfbWindow";
  LOCK_RECORD lock{true, "station"};
  CSecurityDlg dlg;
  dlg.SetLockRecord(&lock);
  dlg.SetMode(1);
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  auto* password = dlg.findChild<QLineEdit*>("password");
  password->setFocus();
  QTest::keyClicks(password, "wrong");
  const ShownMessages shown =
      AnswerMessages([&] { QTest::mouseClick(dlg.findChild<QPushButton*>("ok"), Qt::LeftButton); });
  EXPECT_EQ(shown.text, "The password entered is incorrect.\nPlease try again.");
  // Where the keyboard goes on the X server, not only the dialog's own record.
  EXPECT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == password; }, 10))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");
  EXPECT_TRUE(lock.locked);
}

using XvfbInner = StationTest;

// Runs only inside the test above, on the X server it started.
TEST_F(XvfbInner, DISABLED_FileScanThenScreenshot) {
  const char* shot = std::getenv(kScreenshotVariable);
  if (shot == nullptr) GTEST_SKIP() << "runs under xvfb-run from XvfbWindow";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string level0 = UseLevel0Folder();
  GvarSynthOptions o = SmallFrame();
  o.scans = 64;
  o.columns = 1200;
  o.texts = {{10, "Synthesised text message"}};
  const std::string file = level0 + "/GV_13_sample.gl0";
  ASSERT_TRUE(CGvarSynth(o).WriteFile(file));
  m_window->setGeometry(20, 20, 1360, 860);
  ASSERT_TRUE(WaitUntil([&] { return m_window->isVisible(); }, 10));

  m_prompt->m_file = file;
  Click("choose");
  Click("fileStart");
  ASSERT_TRUE(WaitForIngestEnd());
  ASSERT_TRUE(m_window->HasDataCopy());
  Find<QTabBar>("viewTabs")->setCurrentIndex(1);
  WaitUntil([] { return false; }, 1);  // let the X server draw

  std::string output;
  const std::string command = std::string("/usr/bin/import -window root '") + shot + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
  EXPECT_EQ(pclose(p), 0) << output;
}

}  // namespace
