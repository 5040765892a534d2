#pragma once
// Shared pieces of the application tests: one QApplication for the program,
// a station of its own in a temporary home (registry, folders, device list,
// device notices, USB box), scripted answers to the window's questions, and
// captured log lines and alarms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppPrompt.h"
#include "app/DeviceNotices.h"
#include "app/LockRecord.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "devices/usb/UsbBackend.h"
#include "devices/usb/UsbSimulator.h"
#include "platform/devices/DeviceInterfaces.h"
#include "platform/registry/Registry.h"
#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"
#include "tools/gvarsynth/GvarSynth.h"

// Answers the window's questions from a script and keeps what it was asked.
class ScriptedPrompt : public IAppPrompt {
 public:
  bool AskYesNo(QWidget*, const std::string& text, Icon icon) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked.push_back(text);
    m_icons.push_back(icon);
    if (m_answers.empty()) return false;
    const bool yes = m_answers.front();
    m_answers.pop_front();
    return yes;
  }
  void Message(QWidget*, const std::string& text, Icon icon) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(text);
    m_icons.push_back(icon);
  }
  std::string ChooseLevel0File(QWidget*, const std::string& title, const std::string& startFolder) override {
    m_chooseTitle = title;
    m_chooseFolder = startFolder;
    return m_file;
  }
  // Stands in for the password dialog: chooses or checks the scripted password.
  bool RunLockDialog(QWidget*, LOCK_RECORD* lock, const std::string& caption, const std::string& prompt,
                     int mode) override {
    m_lockCaptions.push_back(caption);
    m_lockPrompts.push_back(prompt);
    if (m_password.empty() && !m_lockOk) return false;
    if (mode == 0) {
      lock->password = m_password;
      lock->locked = true;
      return true;
    }
    if (lock->password != m_password) return false;
    lock->locked = false;
    return true;
  }
  void SetWaitCursor(bool) override {}

  void AnswerYes(int n = 1) {
    for (int i = 0; i < n; ++i) m_answers.push_back(true);
  }
  void AnswerNo() { m_answers.push_back(false); }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  std::vector<Icon> Icons() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_icons;
  }

  std::string m_file;
  std::string m_chooseTitle, m_chooseFolder;
  std::string m_password;
  bool m_lockOk = false;
  std::vector<std::string> m_lockCaptions, m_lockPrompts;

 private:
  std::mutex m_mutex;
  std::deque<bool> m_answers;
  std::vector<std::string> m_asked, m_messages;
  std::vector<Icon> m_icons;
};

// Log lines and alarms of the application object.
class AppLines {
 public:
  void Attach(CTessmirApp& app) {
    app.SetLineObserver([this](const std::string& line, bool alarm) {
      std::lock_guard<std::mutex> lock(m_mutex);
      (alarm ? m_alarms : m_lines).push_back(line);
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  std::vector<std::string> Alarms() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alarms;
  }
  int Count(const std::string& line) {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line;
    return n;
  }
  int CountPrefix(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> WithPrefix(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& l : Lines())
      if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines, m_alarms;
};

// Keeps the event loop going until pred holds; the bound only keeps a broken
// run from hanging the suite.
template <class Pred>
bool WaitUntil(Pred pred, int seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline constexpr char kBoxPath[] = "/sys/devices/sim/usb1/1-4";

// A station of its own: home, configuration, data and runtime folders in a
// temporary folder; the device list, the device notices and the USB bus are
// fakes that the test drives.
class StationTest : public ::testing::Test {
 public:
  StationTest()
      : m_home(m_root.path() + "/home"),
        m_envHome("HOME", m_home),
        m_envConfig("XDG_CONFIG_HOME", m_root.path() + "/config"),
        m_envData("XDG_DATA_HOME", m_root.path() + "/data"),
        m_envRuntime("XDG_RUNTIME_DIR", m_root.path()) {
    std::filesystem::create_directories(m_home);
    RegistryReopenStore();
    m_previousPrompt = SetAppPrompt(m_prompt);
    m_previousEnumerator = SetDeviceInterfaceEnumerator(m_devices);
    SetDeviceNoticeSourceFactory([this]() -> std::unique_ptr<IDeviceNoticeSource> {
      auto source = std::make_unique<ForwardingNotices>(this);
      return source;
    });
  }
  ~StationTest() override {
    m_window.reset();
    if (m_app) m_app->ExitInstance();
    m_app.reset();
    SetDeviceNoticeSourceFactory(nullptr);
    SetDeviceInterfaceEnumerator(m_previousEnumerator);
    SetAppPrompt(m_previousPrompt);
    RegistryReopenStore();
  }

  // Starts the application object (and the window unless asked not to).
  void Start(bool window = true) {
    m_app = std::make_unique<CTessmirApp>();
    m_lines.Attach(*m_app);
    ASSERT_TRUE(m_app->Startup());
    if (window) {
      m_window = std::make_unique<CTessmirDlg>(*m_app);
      m_window->show();
    }
  }

  // The event log on, and alarms mailed to ops@example.org through 127.0.0.1,
  // as the Diagnostics dialog would store them; call before Start.
  void SwitchOnLogAndAlarms() {
    HKEY key = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kDiagnosticsKey, &key, nullptr, true), ERROR_SUCCESS);
    RegistryWriteDword(key, "Create log file", 1);
    RegistryWriteDword(key, "E-mail fault notifications", 1);
    RegistryWriteString(key, "E-mail to", "ops@example.org");
    RegistryWriteString(key, "E-mail from", "station@example.org");
    RegistryWriteString(key, "E-mail SMTP host", "127.0.0.1");
    RegCloseKey(key);
  }
  // The lines of today's log file, without their time stamps.
  std::vector<std::string> LogFileLines() {
    std::vector<std::string> lines;
    FILE* f = std::fopen(m_app->m_diagnostics.GetCurrentLogPath().c_str(), "rb");
    if (!f) return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, f)) {
      std::string line(buffer);
      EXPECT_TRUE(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) << line;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      const std::size_t stamp = std::string("01/01/2026 00:00:00 ").size();
      lines.push_back(line.size() >= stamp ? line.substr(stamp) : line);
    }
    std::fclose(f);
    return lines;
  }

  // A USB GVAR interface on the bus, listed with the station's GUID.
  std::shared_ptr<CUsbSimDevice> PlugBox() {
    auto box = m_usb->AddDevice(kBoxPath);
    m_devices->Add(kDefaultStationDeviceInterfaceGuid, {kBoxPath, "USB GVAR interface"});
    return box;
  }

  void SendNotice(bool arrival, const std::string& guid = kDefaultStationDeviceInterfaceGuid) {
    ASSERT_TRUE(m_noticeHandler) << "the window did not register for device notices";
    m_noticeHandler({arrival, guid, kBoxPath});
  }

  template <class T = QWidget>
  T* Find(const char* name) {
    T* widget = m_window->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Click(const char* name) {
    QPushButton* button = Find<QPushButton>(name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << name << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The ingest that a Start began has ended and its buttons are back.
  bool WaitForIngestEnd(int seconds = 120) {
    return WaitUntil([&] { return !m_window->IsIngestRunning() && !m_app->m_ingestBusy; }, seconds);
  }

  // A level 0 folder of the test's own, made, and the station's from now on.
  std::string UseLevel0Folder() {
    const std::string folder = m_root.path() + "/level0";
    std::filesystem::create_directories(folder);
    if (m_app) m_app->m_level0Folder = folder;
    return folder;
  }
  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder m_root;
  std::string m_home;
  ScopedEnv m_envHome, m_envConfig, m_envData, m_envRuntime;
  std::shared_ptr<ScriptedPrompt> m_prompt = std::make_shared<ScriptedPrompt>();
  std::shared_ptr<CFakeDeviceInterfaceEnumerator> m_devices = std::make_shared<CFakeDeviceInterfaceEnumerator>();
  std::shared_ptr<CUsbSimulator> m_usb = std::make_shared<CUsbSimulator>();
  CUsbBackendScope m_usbScope{m_usb};
  DeviceNoticeHandler m_noticeHandler;
  AppLines m_lines;
  std::unique_ptr<CTessmirApp> m_app;
  std::unique_ptr<CTessmirDlg> m_window;

 private:
  // What the window registers goes to the test.
  class ForwardingNotices : public IDeviceNoticeSource {
   public:
    explicit ForwardingNotices(StationTest* test) : m_test(test) {}
    bool Register(const std::string&, DeviceNoticeHandler handler) override {
      m_test->m_noticeHandler = std::move(handler);
      return true;
    }
    void Unregister() override { m_test->m_noticeHandler = nullptr; }

   private:
    StationTest* m_test;
  };

  std::shared_ptr<IAppPrompt> m_previousPrompt;
  std::shared_ptr<IDeviceInterfaceEnumerator> m_previousEnumerator;
};

// A value of the settings store as the Debian sqlite3 tool reads it, in hex,
// from a copy of registry.db alone, without the write-ahead log beside it:
// what a backup of the file holds. "" when the value is not there.
inline std::string StoredValueInStoreFileAlone(const std::string& keyPath, const std::string& valueName) {
  TempFolder copy;
  const char* config = getenv("XDG_CONFIG_HOME");
  std::error_code ec;
  std::filesystem::copy_file(std::string(config ? config : "") + "/Brenlow/registry.db", copy / "registry.db", ec);
  EXPECT_FALSE(ec) << ec.message();
  FILE* query = std::fopen((copy / "query.sql").c_str(), "w");
  if (!query) return "";
  std::fprintf(query,
               "WITH RECURSIVE path(id, name) AS (SELECT id, name FROM keys WHERE parent = 1"
               " UNION ALL SELECT keys.id, path.name || '\\' || keys.name FROM keys JOIN path ON keys.parent = path.id)"
               " SELECT hex(vals.data) FROM vals JOIN path ON vals.key = path.id"
               " WHERE path.name = '%s' AND vals.name = '%s';\n",
               keyPath.c_str(), valueName.c_str());
  std::fclose(query);
  FILE* tool = popen(("sqlite3 '" + (copy / "registry.db") + "' < '" + (copy / "query.sql") + "' 2>&1").c_str(), "r");
  if (!tool) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, tool)) out += buffer;
  pclose(tool);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A synthesised level 0 file of one small frame (128 lines of 600 columns).
inline GvarSynthOptions SmallFrame(std::int64_t startTime = 1357041600) {
  GvarSynthOptions o;
  o.satellite = 13;
  o.scans = 16;
  o.columns = 600;
  o.startTime = startTime;
  return o;
}

// A post-ingest macro over the whole of a frame of the given lines.
inline GVAR_MACRO_RECORD QuickMacro(int lines) {
  GVAR_MACRO_RECORD m;
  m.name = "quick";
  m.enabled = true;
  m.firstLine = 1;
  m.lastLine = lines;
  m.firstPixel = 1;
  m.lastPixel = 600;
  m.width = 300;
  m.height = lines / 2;
  m.greyChannel = 4;
  m.redChannel = m.greenChannel = m.blueChannel = 1;
  return m;
}
