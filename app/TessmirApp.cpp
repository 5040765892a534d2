/*
 * Runs the station program from start to exit. Startup takes a single-instance lock, loads the
 * settings and connects the scanner and the two macro processors to the log and alarm outputs; the
 * dialog then runs until it is closed, and ExitInstance saves and releases everything. Settings
 * travel through small tables that pair a setting number, a registry name and a pointer to the
 * member, so loading and saving walk the same rows. Loading marks in a bit mask which settings the
 * store answered for, and saving consults that mask so that defaults do not replace stored values
 * that could not be read.
 */
#include "app/TessmirApp.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <type_traits>

#include "app/AppPrompt.h"
#include "app/AppStrings.h"
#include "app/InterruptedSaves.h"
#include "app/TessmirDlg.h"
#include "app/UserLock.h"
#include "devices/receivers/ReceiverSettings.h"
#include "devices/usb/BrenlowUSBInterface.h"
#include "platform/devices/DeviceInterfaces.h"
#include "platform/files/Folders.h"
#include "platform/log/PlatformLog.h"
#include "station/RegistryHelpers.h"

namespace {

// Set by Startup once the instance lock is held and cleared by the destructor, so it is null
// outside that span.
std::atomic<CTessmirApp*> g_instance{nullptr};

}  // namespace

CTessmirApp::CTessmirApp() { SetDefaults(); }

CTessmirApp::~CTessmirApp() {
  // Processor B's queue gets its final names while the log still exists.
  for (CGvarmacros* processor : {&m_processorB, &m_processorA}) {
    processor->Reset();
    processor->SetLogSink(nullptr);
    processor->SetAlarmSink(nullptr);
  }
  // Without the lock this object never installed the platform sink, and after ExitInstance the
  // sink is already gone and the lock released, so there is nothing to undo in either case.
  if (m_instance.Held()) SetPlatformLogSink(nullptr);
  // compare_exchange_strong writes the value it found into its first argument when the comparison
  // fails, hence the local copy of this. The pointer is cleared only if it still names this
  // object.
  CTessmirApp* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

CTessmirApp* CTessmirApp::Instance() { return g_instance.load(); }

std::string CTessmirApp::ProgramPath() const {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. An error
  // (-1) or an empty result gives an empty path, and a path beyond 4095 bytes would be cut.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs in the constructor and again in Startup ahead of LoadSettings, which passes these values to
// the registry reads as their defaults. The receiver settings object is dropped because it belongs
// to a particular receiver type.
void CTessmirApp::SetDefaults() {
  m_station = STATION_VALUES();
  m_receiverType = kDefaultReceiverType;
  m_receiverSettings.reset();
  m_deviceInterfaceGuid = kDefaultStationDeviceInterfaceGuid;
  m_ingestDevicePath.clear();
  m_lock = LOCK_RECORD();
}

// False means that another instance holds the lock; nothing has then been loaded or connected, and
// ExitInstance does nothing either. The lock comes first so that two instances do not work on the
// same settings and level 0 files.
bool CTessmirApp::Startup() {
  const std::string program = ProgramPath();
  std::string executable = "halvane";
  GetFileNameFromPath(program, &executable);
  if (!m_instance.Acquire(executable)) {
    AppPrompt().Message(nullptr,
                        std::string(kAppTitle) +
                            " is already running on this computer.\nClick its button in the task bar to activate it.",
                        IAppPrompt::Information);
    return false;
  }
  g_instance = this;

  if (!GetFolderFromPath(program, &m_programFolder)) m_programFolder = HomeFolder();
  m_appDataFolder = ApplicationDataFolder();
  if (!MakeDirectories(m_appDataFolder)) m_appDataFolder = m_programFolder;
  // Fallback for when the Station key cannot be opened: LoadSettings replaces these folders only
  // once it has that key.
  m_level0Folder = m_mapFolder = m_imageFolder = m_cineSatFolder = m_programFolder;
  m_scanFile.clear();
  SetDefaults();
  LoadSettings();

  // The sinks follow LoadSettings because it gives m_diagnostics its log folder, file name and
  // alarm subject; lines logged earlier would miss them.
  SetPlatformLogSink([this](const std::string& line) { Log(line); });
  m_scanner.SetApplicationLog([this](const std::string& line) { Log(line); });
  m_scanner.SetAlarmSink([this](const std::string& text) { SendAlarm(text); });
  ApplyScanSettings();
  for (CGvarmacros* processor : {&m_processorA, &m_processorB}) {
    processor->SetLogSink([this](const std::string& line) { Log(line); });
    processor->SetAlarmSink([this](const std::string& text) { SendAlarm(text); });
    // Both processors share this one list, so it has to outlive their use of it.
    processor->SetPendingLevel0Names(&m_pendingLevel0Names);
  }

  Log("+++++ Starting up +++++");
  Log("Application data path: " + m_appDataFolder);
  if (!m_settingsStoreNotice.empty()) Log(m_settingsStoreNotice);
  // A new station has none of its folders yet; without them no level 0
  // file, quicklook or overlay metafile could be written.
  for (const std::string* folder : {&m_level0Folder, &m_mapFolder, &m_imageFolder, &m_cineSatFolder})
    if (!CheckFolder(*folder, std::string(), nullptr, true)) Log("Could not create the folder " + *folder);
  // Stored final names first: the frames they name are not taken for ones
  // that a crash left behind.
  m_pendingLevel0Names.Load([this](const std::string& line) { Log(line); });
  m_processorA.RenamePendingLevel0Files(m_level0Folder);
  m_processorA.NameLeftLevel0Files(m_level0Folder);
  GetFileVersion(program, &m_version);
  return true;
}

// Collects the station folders and the own output folder of each macro of processor B that has
// one, then hands the list to the free function of the same name. The leading :: is needed because
// the member hides that function. Folders may occur twice, for instance when the images and
// CineSat images share one.
void CTessmirApp::RecoverInterruptedSaves() {
  std::vector<std::string> folders = {m_level0Folder, m_imageFolder, m_cineSatFolder};
  for (const std::string& name : m_processorB.GetMacroNames()) {
    GVAR_MACRO_RECORD macro;
    macro.name = name;
    if (m_processorB.GetMacro(&macro) && macro.ownPath && !macro.outputPath.empty())
      folders.push_back(macro.outputPath);
  }
  ::RecoverInterruptedSaves(folders);
}

// The program's whole working life passes inside exec(). The result is false on both paths, so it
// does not tell a refused start from a finished run.
bool CTessmirApp::InitInstance() {
  if (!Startup()) return false;
  CTessmirDlg dialog(*this);
  dialog.exec();
  return false;
}

int CTessmirApp::ExitInstance() {
  if (!m_instance.Held()) return 0;
  // Must come before DeleteReceiverSettings: saving skips the receiver settings when their object
  // is gone, and changes to them would be lost.
  SaveSettings();
  SendAlarm("The Halvane software has been shut down.");
  Log("----- Shut down successfully -----");
  DeleteReceiverSettings();
  // registry.db alone then holds every setting: its log is folded in.
  if (const LONG closed = RegistryCloseStore(); closed != ERROR_SUCCESS)
    Log("Could not fold the settings store's log into registry.db (error " + std::to_string(closed) + ")");
  SetPlatformLogSink(nullptr);
  m_instance.Release();
  return 0;
}

namespace {

// Settings loaded while no read failed through the store's fault are the
// stored ones (or, where nothing was stored, the defaults).
class StoredSettingsRead {
 public:
  // Takes the failure count as it stands, so the object must be created before the reads it is to
  // judge. With 3 failures at creation and 4 afterwards, Whole() is false.
  StoredSettingsRead() : m_failures(RegistryReadFailures()) {}
  bool Whole() const { return RegistryReadFailures() == m_failures; }

 private:
  std::uint64_t m_failures;
};

// The store answered: the value was read, or it was missing (or unreadable
// as its type) and its default written back.
bool StoreAnswered(LONG read) {
  // A missing or mistyped value counts as answered, which lets its default be saved later. Any
  // other status leaves the setting unmarked, and SaveSettings then protects what is stored.
  return read == ERROR_SUCCESS || read == ERROR_FILE_NOT_FOUND || read == ERROR_INVALID_DATA;
}

// A row points into the application object, so it is valid only while that object lives. The type
// T also selects the registry writer in SaveSettings.
template <class T>
struct StoredValue {
  CTessmirApp::Setting setting;
  const char* name;
  T* value;
};

// The Station key's folders and numbers in the order they are read and written.
std::array<StoredValue<std::string>, 4> StationFolders(CTessmirApp& app) {
  // The image folder must stay ahead of the CineSat folder: LoadSettings uses the image folder
  // just read as the CineSat default.
  return {{{CTessmirApp::kLevel0Folder, "L0Path", &app.m_level0Folder},
           {CTessmirApp::kMapFolder, "Mappath", &app.m_mapFolder},
           {CTessmirApp::kImageFolder, "Imagepath", &app.m_imageFolder},
           {CTessmirApp::kCineSatFolder, "CineSat images path", &app.m_cineSatFolder}}};
}

std::array<StoredValue<DWORD>, 9> StationNumbers(CTessmirApp& app) {
  STATION_VALUES& s = app.m_station;
  // The array size must match the rows, since a surplus element would carry null pointers. The
  // receiver type has to be read with this table before CreateReceiverSettings uses it.
  return {{{CTessmirApp::kArchiveType, "Archtype", &s.archiveType},
           {CTessmirApp::kArchivePeriod, "Archperiod", &s.archivePeriod},
           {CTessmirApp::kPostProcessFiles, "Postprocessfiles", &s.postProcessFiles},
           {CTessmirApp::kImageStartTime, "Imagestarttime", &s.imageStartTime},
           {CTessmirApp::kPostProcessArchive, "Postprocessarchive", &s.postProcessArchive},
           {CTessmirApp::kPostProcessLive, "Postprocesslive", &s.postProcessLive},
           {CTessmirApp::kMaxIdleBlocks, "Maxidleblocks", &s.maxIdleBlocks},
           {CTessmirApp::kQuicklookEnhancement, "Qlookenhancement", &s.quicklookEnhancement},
           {CTessmirApp::kReceiverTypeSetting, "Receiver type", &app.m_receiverType}}};
}

std::array<StoredValue<DWORD>, 4> ViewChannels(CTessmirApp& app) {
  STATION_VALUES& s = app.m_station;
  // The row order is tied to the defaults array in LoadSettings, which is matched by position.
  return {{{CTessmirApp::kRedChannel, "Red channel", &s.redChannel},
           {CTessmirApp::kGreenChannel, "Green channel", &s.greenChannel},
           {CTessmirApp::kBlueChannel, "Blue channel", &s.blueChannel},
           {CTessmirApp::kGreyChannel, "Grey channel", &s.greyChannel}}};
}

}  // namespace

void CTessmirApp::LoadSettings() {
  m_settingsRead = 0;
  m_settingsSetByOperator = 0;
  // Marks one setting as read by its own bit: setting number 3 sets 1u << 3, which is 8. A setting
  // whose key could not be opened never gets here and stays unmarked.
  const auto read = [this](Setting setting, bool answered) {
    if (answered) m_settingsRead |= 1u << setting;
  };
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, kStationKey, &key, nullptr, true) == ERROR_SUCCESS) {
    const std::string root = MakePath(HomeFolder(), "Brenlow");
    m_level0Folder = MakePath(root, "Data/GVAR");
    m_mapFolder = MakePath(root, "Map overlays");
    m_imageFolder = MakePath(root, "Images");
    for (const auto& [setting, name, value] : StationFolders(*this)) {
      // Without a stored value of its own, the CineSat folder follows the image folder.
      const std::string current = setting == kCineSatFolder ? m_imageFolder : *value;
      read(setting, StoreAnswered(RegistryReadString(key, name, value, current)));
    }
    // The member's present value, put there by SetDefaults, serves as the default for its own
    // read.
    for (const auto& [setting, name, value] : StationNumbers(*this))
      read(setting, StoreAnswered(RegistryReadDword(key, name, value, *value)));
    StoredSettingsRead receiver;
    const bool created = CreateReceiverSettings();
    // A receiver type without a settings object has nothing to read and counts as read. Otherwise
    // && makes sure that Whole() is asked only after ReadFromRegistry has finished.
    read(kReceiverSettings,
         !created || (m_receiverSettings->ReadFromRegistry(HKEY_CURRENT_USER, kReceiverSettingsKey, true) &&
                      receiver.Whole()));
    // A separate copy keeps the default apart from the string that the read writes to.
    const std::string device = m_ingestDevicePath;
    read(kIngestDevice, StoreAnswered(RegistryReadString(key, "Ingest device", &m_ingestDevicePath, device)));
    RegCloseKey(key);
  }

  // Where the log goes and what the alarms are called is the program's, whatever was stored.
  StoredSettingsRead diagnostics;
  m_diagnostics.Load(HKEY_CURRENT_USER, kDiagnosticsKey);
  read(kDiagnosticsSettings, diagnostics.Whole());
  m_diagnostics.SetLogBaseFolder(m_appDataFolder);
  m_diagnostics.SetLogFileName("Halvane log.txt");
  m_diagnostics.SetSubject("Brenlow Halvane alarm");

  StoredSettingsRead lock;
  read(kLockSettings, ReadLockState(HKEY_CURRENT_USER, kStationKey, &m_lock) && lock.Whole());

  if (RegistryOpenKey(HKEY_CURRENT_USER, kStickyKey, &key, nullptr, true) == ERROR_SUCCESS) {
    // By position: red 1, green 3, blue 5, grey 0. They apply when the key opens but holds no
    // value; if the key does not open, the channels from SetDefaults remain.
    const DWORD defaults[4] = {1, 3, 5, 0};
    std::size_t i = 0;
    for (const auto& [setting, name, value] : ViewChannels(*this))
      read(setting, StoreAnswered(RegistryReadDword(key, name, value, defaults[i++])));
    RegCloseKey(key);
  }

  StoredSettingsRead overlays;
  if (!m_defaultOverlays.ReadFromRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey, true)) {
    m_defaultOverlays.Reset();
    m_defaultOverlays.SetDefaults(false);
  }
  // Depends on read failures alone, not on whether a set was found: a station without stored
  // overlays gets the defaults above and may save them.
  read(kOverlaySettings, overlays.Whole());

  // A cause that affects the whole store is reported ahead of the partial one, which applies when
  // any bit below kSettingCount is missing. The text is only kept here; Startup logs it once the
  // log is connected.
  const RegistryStoreStatus store = RegistryGetStoreStatus();
  if (store.state == RegistryStoreStatus::unreadable)
    m_settingsStoreNotice = "The settings store " + store.path + " cannot be read (" + store.reason +
                            "). Halvane runs with its default settings and does not save them over the stored ones.";
  else if (store.state == RegistryStoreStatus::readOnly)
    m_settingsStoreNotice = "The settings store " + store.path +
                            " is read-only. Halvane runs with the stored settings, but changes to them will not be "
                            "kept.";
  else if (m_settingsRead != (1u << kSettingCount) - 1)
    m_settingsStoreNotice = "Some settings could not be read from the settings store " + store.path +
                            ". Halvane runs with their defaults and does not save them over the stored ones.";
  else
    m_settingsStoreNotice.clear();
}

// A failed write does not stop the others, and the commit still follows; the result is then false.
// A failed commit also gives false, while a failed fold into registry.db is only logged, because
// the settings are committed by then.
bool CTessmirApp::SaveSettings() {
  // What was neither read from the store nor set by the operator would only
  // overwrite the stored settings with defaults.
  if ((m_settingsRead | m_settingsSetByOperator) == 0) return true;
  // One transaction: one wait for a store that another process holds, and
  // a power cut keeps all of the settings or none.
  RegistryTransaction transaction;
  if (const LONG status = transaction.Status(); status != ERROR_SUCCESS) {
    Log("Could not save the settings (error " + std::to_string(status) + ")");
    return false;
  }
  // Settings that do not reach the registry would silently come back as they
  // were at the next start: every failed write is logged.
  bool saved = true;
  const auto check = [&](LONG result, const std::string& what) {
    if (result == ERROR_SUCCESS) return;
    saved = false;
    Log("Could not save the setting " + what + " (error " + std::to_string(result) + ")");
  };
  // Opens a key only when one of its values is to be written.
  const auto writeValues = [&](const char* keyName, const auto& values) {
    // Looks through the rows first, so a table with nothing to save neither opens its key nor
    // reports an error for it.
    bool any = false;
    for (const auto& value : values) any = any || Saves(value.setting);
    if (!any) return;
    HKEY key = nullptr;
    const LONG opened = RegistryOpenKey(HKEY_CURRENT_USER, keyName, &key, nullptr, true);
    check(opened, keyName);
    if (opened != ERROR_SUCCESS) return;
    // The writer is chosen at compile time from the pointer type, so one lambda serves the DWORD
    // and the string tables.
    for (const auto& [setting, name, value] : values) {
      if (!Saves(setting)) continue;
      if constexpr (std::is_same_v<std::remove_pointer_t<decltype(value)>, DWORD>)
        check(RegistryWriteDword(key, name, *value), name);
      else
        check(RegistryWriteString(key, name, *value), name);
    }
    RegCloseKey(key);
  };
  writeValues(kStationKey, StationFolders(*this));
  writeValues(kStationKey, StationNumbers(*this));
  // This writer and the ones for diagnostics, lock and overlays report only true or false, so
  // ERROR_CANTWRITE is logged as a general code.
  if (m_receiverSettings && Saves(kReceiverSettings) &&
      !m_receiverSettings->WriteToRegistry(HKEY_CURRENT_USER, kReceiverSettingsKey))
    check(ERROR_CANTWRITE, kReceiverSettingsKey);
  // A table of one row gives the ingest device the same Saves test and error logging as the
  // others.
  const std::array<StoredValue<std::string>, 1> device = {{{kIngestDevice, "Ingest device", &m_ingestDevicePath}}};
  writeValues(kStationKey, device);
  if (Saves(kDiagnosticsSettings) && !m_diagnostics.Save(HKEY_CURRENT_USER, kDiagnosticsKey))
    check(ERROR_CANTWRITE, kDiagnosticsKey);
  if (Saves(kLockSettings) && !WriteLockState(HKEY_CURRENT_USER, kStationKey, &m_lock))
    check(ERROR_CANTWRITE, "of the user lock");
  writeValues(kStickyKey, ViewChannels(*this));
  if (Saves(kOverlaySettings) && !m_defaultOverlays.WriteToRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey))
    check(ERROR_CANTWRITE, COverlays::kStationDefaultsKey);
  if (const LONG committed = transaction.Commit(); committed != ERROR_SUCCESS) {
    Log("Could not save the settings (error " + std::to_string(committed) + ")");
    return false;
  }
  // Into registry.db itself, not only its write-ahead log: a copy of the file
  // (a backup) then holds what was saved.
  if (const LONG folded = RegistryFlushStore(); folded != ERROR_SUCCESS)
    Log("Could not fold the settings store's log into registry.db (error " + std::to_string(folded) + ")");
  return saved;
}

// Frees any earlier object, so ApplyScanSettings has to run again to hand the new one to the
// scanner. False when the receiver type yields no settings object.
bool CTessmirApp::CreateReceiverSettings() {
  m_receiverSettings = ::CreateReceiverSettings(static_cast<int>(m_receiverType), 3);
  return m_receiverSettings != nullptr;
}

bool CTessmirApp::DeleteReceiverSettings() {
  const bool had = m_receiverSettings != nullptr;
  m_receiverSettings.reset();
  return had;
}

// Tests for a receiver by opening and at once closing it, first at the remembered path, then at an
// enumerated one. The remembered path changes only after a successful open, so it survives while
// the receiver is unplugged.
bool CTessmirApp::FindUsbReceiver() {
  bool present = false;
  if (!m_ingestDevicePath.empty()) {
    CBrenlowUSBGVARInterface device;
    if (device.Open(m_ingestDevicePath)) {
      device.Close();
      present = true;
    }
  }
  if (!present) {
    for (const DeviceInterfaceInfo& info : GetDeviceInterfaceEnumerator()->Enumerate(m_deviceInterfaceGuid)) {
      if (info.path.empty()) continue;
      CBrenlowUSBGVARInterface device;
      if (device.Open(info.path)) {
        device.Close();
        m_ingestDevicePath = info.path;
        present = true;
      }
      // Only the first interface with a path is tried: for an empty path, then A, then B, A is
      // opened and B is not, even if A fails.
      break;
    }
  }
  m_usbReceiverFound = present;
  return present;
}

void CTessmirApp::ApplyScanSettings() {
  GVAR_SCAN_SETTINGS settings;
  // Capped before the cast: a stored 4294967295 becomes 2147483647 instead of a negative count.
  settings.maxIdleBlocks = static_cast<int>(std::min<DWORD>(m_station.maxIdleBlocks, INT_MAX));
  settings.imageTimeFromStream = m_station.imageStartTime == 0;
  settings.receiverType = static_cast<int>(m_receiverType);
  // A borrowed pointer; m_receiverSettings remains the owner.
  settings.receiverSettings = m_receiverSettings.get();
  m_scanner.SetStationSettings(settings);
}

// The observer runs while m_logMutex is held, and std::mutex is not recursive: an observer that
// calls Log, SendAlarm or SetLineObserver on the same thread would deadlock. The diagnostics call
// stays outside the lock.
void CTessmirApp::Log(const std::string& text) {
  m_diagnostics.Log(text);
  std::lock_guard<std::mutex> lock(m_logMutex);
  if (m_observer) m_observer(text, false);
}

void CTessmirApp::SendAlarm(const std::string& text) {
  m_diagnostics.SendAlarm(text);
  std::lock_guard<std::mutex> lock(m_logMutex);
  if (m_observer) m_observer(text, true);
}

// Waits for an observer call in progress, so once this returns the former observer is no longer
// called. An empty observer switches the notification off.
void CTessmirApp::SetLineObserver(LineObserver observer) {
  std::lock_guard<std::mutex> lock(m_logMutex);
  m_observer = std::move(observer);
}
