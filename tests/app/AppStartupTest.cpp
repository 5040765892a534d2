// The application object: first run, stored settings, single instance,
// the interface search and the start-up and shut-down lines.
#include <gtest/gtest.h>

#include "devices/receivers/ReceiverSettings.h"
#include "platform/files/TempFiles.h"
#include "station/RegistryHelpers.h"
#include "tests/app/AppTestSupport.h"
#include "tests/station/SmtpTestSupport.h"
#include "tests/support/HeldStore.h"

#include <QMessageBox>
#include <optional>

namespace {

std::string ReadString(const char* key, const char* name) {
  HKEY k = nullptr;
  std::string value = "(missing)";
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key, &k) != ERROR_SUCCESS) return value;
  if (RegistryValueExists(k, name)) RegistryReadString(k, name, &value, "");
  RegCloseKey(k);
  return value;
}

long ReadDword(const char* key, const char* name) {
  HKEY k = nullptr;
  DWORD value = 0;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key, &k) != ERROR_SUCCESS) return -1;
  const bool exists = RegistryValueExists(k, name);
  if (exists) RegistryReadDword(k, name, &value, 0);
  RegCloseKey(k);
  return exists ? static_cast<long>(value) : -1;
}

void WriteDword(const char* key, const char* name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, key, &k, nullptr, true), ERROR_SUCCESS);
  RegistryWriteDword(k, name, value);
  RegCloseKey(k);
}

void WriteString(const char* key, const char* name, const std::string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, key, &k, nullptr, true), ERROR_SUCCESS);
  RegistryWriteString(k, name, value);
  RegCloseKey(k);
}

constexpr char kStation[] = "Software\\Brenlow\\GVAR\\Station";
constexpr char kSticky[] = "Software\\Brenlow\\GVAR\\Sticky";

using AppStartup = StationTest;

TEST_F(AppStartup, FirstRunWritesEveryStationAndStickyValueWithItsDefault) {
  Start(false);
  struct Case {
    const char* key;
    const char* name;
    long value;
  } dwords[] = {
      {kStation, "Archtype", 0},           {kStation, "Archperiod", 1},       {kStation, "Postprocessfiles", 0},
      {kStation, "Imagestarttime", 0},     {kStation, "Postprocessarchive", 0}, {kStation, "Postprocesslive", 0},
      {kStation, "Maxidleblocks", 4000},   {kStation, "Qlookenhancement", 1},   {kStation, "Receiver type", 6},
      {kSticky, "Red channel", 1},         {kSticky, "Green channel", 3},       {kSticky, "Blue channel", 5},
      {kSticky, "Grey channel", 0},
  };
  for (const Case& c : dwords) EXPECT_EQ(ReadDword(c.key, c.name), c.value) << c.name;

  // The folders lie under the home folder's "Brenlow", made on this first start.
  EXPECT_EQ(ReadString(kStation, "L0Path"), m_home + "/Brenlow/Data/GVAR");
  EXPECT_EQ(ReadString(kStation, "Mappath"), m_home + "/Brenlow/Map overlays");
  EXPECT_EQ(ReadString(kStation, "Imagepath"), m_home + "/Brenlow/Images");
  EXPECT_EQ(ReadString(kStation, "CineSat images path"), m_home + "/Brenlow/Images");
  EXPECT_EQ(ReadString(kStation, "Ingest device"), "");
  for (const char* folder : {"/Brenlow/Data/GVAR", "/Brenlow/Map overlays", "/Brenlow/Images"})
    EXPECT_TRUE(std::filesystem::is_directory(m_home + folder)) << folder;
  // The default receiver's own settings are there too.
  HKEY receiver = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kReceiverSettingsKey, &receiver), ERROR_SUCCESS);
  if (receiver) RegCloseKey(receiver);

  EXPECT_EQ(m_lines.Lines(), (std::vector<std::string>{"+++++ Starting up +++++",
                                                       "Application data path: " + m_root.path() +
                                                           "/data/Brenlow/GVAR"}));
  EXPECT_TRUE(std::filesystem::is_directory(m_app->m_appDataFolder));
  // The event log's settings are there too; logging and alarms stay off until switched on.
  EXPECT_EQ(ReadDword("Software\\Brenlow\\GVAR\\Diagnostics", "Create log file"), 0);
  EXPECT_EQ(ReadDword("Software\\Brenlow\\GVAR\\Diagnostics", "E-mail fault notifications"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_app->m_diagnostics.GetCurrentLogPath()));
}

TEST_F(AppStartup, StartAndShutDownLinesGoToTheLogFileWhateverItsStoredNameAndFolder) {
  SwitchOnLogAndAlarms();
  WriteString("Software\\Brenlow\\GVAR\\Diagnostics", "Log file name", "Other.txt");
  WriteString("Software\\Brenlow\\GVAR\\Diagnostics", "Log file path", m_root.path());
  WriteString("Software\\Brenlow\\GVAR\\Diagnostics", "E-mail subject", "Something else");
  LoopbackSmtpServer server;
  ASSERT_TRUE(server.Running());
  Start(false);
  m_app->m_diagnostics.SetSmtpPort(server.Port());
  EXPECT_EQ(m_app->m_diagnostics.GetCurrentLogPath(),
            m_root.path() + "/data/Brenlow/GVAR/Log files/Halvane log (today).txt");
  EXPECT_EQ(m_app->m_diagnostics.GetSubject(), "Brenlow Halvane alarm");
  m_app->ExitInstance();
  EXPECT_EQ(LogFileLines(),
            (std::vector<std::string>{"+++++ Starting up +++++",
                                      "Application data path: " + m_root.path() + "/data/Brenlow/GVAR",
                                      "----- Shut down successfully -----"}));
  ASSERT_TRUE(WaitUntil([&] { return server.Has(1); }, 30));
  EXPECT_NE(server.Message(1).find("Subject: Brenlow Halvane alarm\r\n"), std::string::npos);
  EXPECT_NE(server.Message(1).find("\r\n\r\nThe Halvane software has been shut down.\r\n"), std::string::npos);
}

TEST_F(AppStartup, StoredValuesAreTakenAndSavedBack) {
  WriteString(kStation, "L0Path", m_root.path() + "/level0");
  WriteString(kStation, "Imagepath", m_root.path() + "/images");
  WriteDword(kStation, "Archperiod", 7);
  WriteDword(kStation, "Maxidleblocks", 25);
  WriteDword(kStation, "Imagestarttime", 1);
  WriteDword(kSticky, "Grey channel", 4);
  Start(false);
  EXPECT_EQ(m_app->m_level0Folder, m_root.path() + "/level0");
  // Without a stored value of its own, the CineSat folder follows the image folder.
  EXPECT_EQ(m_app->m_cineSatFolder, m_root.path() + "/images");
  EXPECT_EQ(m_app->m_station.archivePeriod, 7u);
  EXPECT_EQ(m_app->m_station.maxIdleBlocks, 25u);
  EXPECT_EQ(m_app->m_station.greyChannel, 4u);

  m_app->m_station.postProcessLive = 1;
  m_app->m_station.redChannel = 2;
  m_app->m_level0Folder = m_root.path() + "/other";
  m_app->ExitInstance();
  EXPECT_EQ(ReadDword(kStation, "Postprocesslive"), 1);
  EXPECT_EQ(ReadDword(kSticky, "Red channel"), 2);
  EXPECT_EQ(ReadString(kStation, "L0Path"), m_root.path() + "/other");
  EXPECT_EQ(m_lines.Lines().back(), "----- Shut down successfully -----");
  EXPECT_EQ(m_lines.Alarms(), (std::vector<std::string>{"The Halvane software has been shut down."}));
}

TEST_F(AppStartup, ReceiverSettingsFollowTheStoredType) {
  struct Case {
    DWORD type;
    bool hasSettings;
    bool metCom;
  } cases[] = {{6, true, false}, {1, true, true}, {9, true, false}, {4, false, false}};
  for (const Case& c : cases) {
    WriteDword(kStation, "Receiver type", c.type);
    CTessmirApp app;
    app.LoadSettings();
    EXPECT_EQ(app.m_receiverType, c.type);
    EXPECT_EQ(app.m_receiverSettings != nullptr, c.hasSettings) << c.type;
    EXPECT_EQ(dynamic_cast<CQuorumMetComReceiverSettings*>(app.m_receiverSettings.get()) != nullptr, c.metCom)
        << c.type;
  }
}

TEST_F(AppStartup, SecondCopyIsRefusedWithoutTouchingAnySetting) {
  Start(false);
  WriteDword(kStation, "Archperiod", 9);
  CTessmirApp second;
  EXPECT_FALSE(second.Startup());
  EXPECT_EQ(m_prompt->Messages(),
            (std::vector<std::string>{"Brenlow Halvane is already running on this computer.\nClick its button in the "
                                      "task bar to activate it."}));
  EXPECT_EQ(m_prompt->Icons().back(), IAppPrompt::Information);
  // Its shut-down neither saves nor logs.
  EXPECT_EQ(second.ExitInstance(), 0);
  EXPECT_EQ(ReadDword(kStation, "Archperiod"), 9);
  EXPECT_EQ(m_lines.Count("----- Shut down successfully -----"), 0);
}

TEST_F(AppStartup, UsbInterfaceIsFoundByStoredPathOrFirstListedDevice) {
  Start(false);
  EXPECT_FALSE(m_app->FindUsbReceiver());

  // Two listed, none stored: only the first is tried, and it is gone from the bus.
  m_devices->Add(kDefaultStationDeviceInterfaceGuid, {"/sys/devices/sim/usb1/1-1", "first"});
  m_devices->Add(kDefaultStationDeviceInterfaceGuid, {"/sys/devices/sim/usb1/1-2", "second"});
  m_usb->AddDevice("/sys/devices/sim/usb1/1-2");
  EXPECT_FALSE(m_app->FindUsbReceiver());
  EXPECT_EQ(m_app->m_ingestDevicePath, "");

  m_usb->AddDevice("/sys/devices/sim/usb1/1-1");
  EXPECT_TRUE(m_app->FindUsbReceiver());
  EXPECT_EQ(m_app->m_ingestDevicePath, "/sys/devices/sim/usb1/1-1");
  EXPECT_EQ(m_usb->Device("/sys/devices/sim/usb1/1-1")->OpenHandles(), 0);

  // A stored path is tried first, also when it is not listed first.
  m_app->m_ingestDevicePath = "/sys/devices/sim/usb1/1-2";
  EXPECT_TRUE(m_app->FindUsbReceiver());
  EXPECT_EQ(m_app->m_ingestDevicePath, "/sys/devices/sim/usb1/1-2");

  // A stored path that no longer opens gives way to the first listed one.
  m_usb->RemoveDevice("/sys/devices/sim/usb1/1-2");
  EXPECT_TRUE(m_app->FindUsbReceiver());
  EXPECT_EQ(m_app->m_ingestDevicePath, "/sys/devices/sim/usb1/1-1");
  EXPECT_TRUE(m_app->m_usbReceiverFound);
}

// A settings store that cannot be opened at exit loses the settings: each
// failed write is logged.
TEST_F(AppStartup, FoldersThatCannotBeMadeAreLogged) {
  std::fclose(std::fopen((m_home + "/Brenlow").c_str(), "wb"));  // a file where the folders belong
  Start(false);
  const std::string root = m_home + "/Brenlow";
  EXPECT_EQ(m_lines.WithPrefix("Could not create the folder "),
            (std::vector<std::string>{"Could not create the folder " + root + "/Data/GVAR",
                                      "Could not create the folder " + root + "/Map overlays",
                                      "Could not create the folder " + root + "/Images",
                                      "Could not create the folder " + root + "/Images"}));
}

TEST_F(AppStartup, SettingsThatCannotBeSavedAreLogged) {
  Start(false);
  const std::string blocked = m_root.path() + "/blocked";
  std::filesystem::create_directories(blocked);
  std::fclose(std::fopen((blocked + "/Brenlow").c_str(), "wb"));  // a file where the store's folder belongs
  {
    ScopedEnv config("XDG_CONFIG_HOME", blocked);
    RegistryReopenStore();
    EXPECT_FALSE(m_app->SaveSettings());
  }
  RegistryReopenStore();
  // The settings are saved in one transaction: one line says it failed.
  EXPECT_EQ(m_lines.WithPrefix("Could not save the setting"),
            (std::vector<std::string>{"Could not save the settings (error 1013)"}));
  EXPECT_TRUE(m_app->SaveSettings());
}

// A store that another process holds, or that cannot be written, as a
// station left alone for months may meet it: whatever the program could read
// it runs with, it tells the operator in the window what it could not, and
// the operator's stored settings outlive the run.
TEST_F(AppStartup, AHeldOrReadOnlyStoreKeepsTheOperatorsSettings) {
  enum Fault { heldForWriting, lockedAgainstReaders, immutableFile, immutableFolder };
  struct Case {
    const char* what;
    Fault fault;
    bool storedSettingsUsed;
    const char* notice;  // how the window's notice ends
  } cases[] = {
      {"held for writing", heldForWriting, true, ""},
      {"locked against readers", lockedAgainstReaders, false,
       " cannot be read (database is locked). Halvane runs with its default settings and does not save them over "
       "the stored ones."},
      {"immutable file", immutableFile, true,
       " is read-only. Halvane runs with the stored settings, but changes to them will not be kept."},
      {"immutable folder", immutableFolder, true,
       " is read-only. Halvane runs with the stored settings, but changes to them will not be kept."},
  };
  const std::string config = m_root.path() + "/config/Brenlow";
  const std::string store = config + "/registry.db";
  const std::string level0 = m_root.path() + "/stored level 0";
  ShortBusyTimeout timeout(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryReopenStore();
    std::filesystem::remove_all(config);
    // The operator's settings, completed by a first run as a station's store is.
    WriteString(kStation, "L0Path", level0);
    WriteDword(kStation, "Archperiod", 7);
    WriteDword(kSticky, "Grey channel", 4);
    {
      CTessmirApp first;
      ASSERT_TRUE(first.Startup());
      first.ExitInstance();
    }
    std::optional<HeldStore> held;
    std::optional<ImmutableFile> locked;
    if (c.fault == heldForWriting || c.fault == lockedAgainstReaders) {
      held.emplace(store, c.fault == heldForWriting ? HeldStore::writeLock : HeldStore::exclusiveRollback);
      ASSERT_TRUE(held->Holding());
    } else {
      locked.emplace(c.fault == immutableFile ? store : config);
      if (!locked->Active()) GTEST_SKIP() << "the file system here does not take the immutable attribute";
    }
    RegistryReopenStore();
    const std::string notice = *c.notice ? "The settings store " + store + c.notice : "";
    const int logged = m_lines.Count(notice);
    Start(true);
    EXPECT_EQ(m_app->m_level0Folder == level0, c.storedSettingsUsed);
    EXPECT_EQ(m_app->m_station.archivePeriod, c.storedSettingsUsed ? 7u : 1u);
    EXPECT_EQ(m_app->m_station.greyChannel, c.storedSettingsUsed ? 4u : 0u);
    EXPECT_EQ(m_app->SettingsStoreNotice(), notice);
    if (!notice.empty()) {
      EXPECT_EQ(m_lines.Count(notice), logged + 1);
      QMessageBox* box = nullptr;
      EXPECT_TRUE(WaitUntil([&] {
        box = m_window->findChild<QMessageBox*>("settingsStoreNotice");
        return box && box->isVisible();
      }, 30));
      if (box) {
        EXPECT_EQ(box->text().toStdString(), notice);
        EXPECT_FALSE(box->isModal());
      }
    }
    // The other process is done before the program ends.
    held.reset();
    m_window.reset();
    m_app->ExitInstance();
    m_app.reset();
    locked.reset();
    RegistryReopenStore();
    EXPECT_EQ(ReadString(kStation, "L0Path"), level0);
    EXPECT_EQ(ReadDword(kStation, "Archperiod"), 7);
    EXPECT_EQ(ReadDword(kSticky, "Grey channel"), 4);
  }
}

// What an earlier run left in the level 0 folder is put right before the
// window opens: a stored final name first (its frame is not taken for one a
// crash left and named again from its blocks), then the frames a crash left.
// The stored name is in an earlier build's form.
TEST_F(AppStartup, StoredLevel0NamesComeBeforeTheFramesACrashLeft) {
  const std::string level0 = m_home + "/Brenlow/Data/GVAR";
  const std::string left = TempFileName("GVS", 2), empty = TempFileName("GVS", 3);
  std::filesystem::create_directories(level0);
  GvarSynthOptions big = SmallFrame();
  big.scans = 4;
  big.sadBytes = 40000;
  big.minFrameBytes = 5242880;
  ASSERT_TRUE(CGvarSynth(big).WriteFile(level0 + "/GVS1.tmp"));
  ASSERT_TRUE(CGvarSynth(big).WriteFile(level0 + "/" + left));
  std::fclose(std::fopen((level0 + "/" + empty).c_str(), "wb"));
  WriteString(kPendingLevel0NamesKey, (level0 + "/GVS1.tmp").c_str(), level0 + "/GV_13_stored.gl0");
  Start(false);
  EXPECT_EQ(FilesIn(level0), (std::vector<std::string>{"GV_13_00001000320000100600_75.gl0", "GV_13_stored.gl0"}));
  EXPECT_EQ(m_lines.WithPrefix("[MACR] "),
            (std::vector<std::string>{
                "[MACR] L0 temp file " + level0 + "/GVS1.tmp finally renamed to " + level0 + "/GV_13_stored.gl0",
                "[MACR] L0 temp file " + level0 + "/" + left + " left by an earlier run renamed to " + level0 +
                    "/GV_13_00001000320000100600_75.gl0",
                "[MACR] Deleted L0 temp file " + level0 + "/" + empty +
                    " left by an earlier run - less than 5MB in size"}));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kPendingLevel0NamesKey, &key), ERROR_SUCCESS);
  std::string name;
  EXPECT_EQ(RegEnumValue(key, 0, &name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

}  // namespace
