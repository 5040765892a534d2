#pragma once
// The one application object: holds the ingest pipeline and the station
// settings for the whole run, refuses a second copy, sets the folders, loads
// and saves the settings, looks for the USB GVAR interface, runs the main
// window and ends with the shut-down lines.
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/LockRecord.h"
#include "ingest/Gvarmacros.h"
#include "ingest/PendingLevel0Names.h"
#include "ingest/Gvarscan.h"
#include "platform/WinTypes.h"
#include "platform/process/SingleInstance.h"
#include "satdata/overlays/Overlays.h"
#include "station/Diagnostics.h"
#include "station/Paths.h"

class CReceiverSettings;

// The station values of the Station and Sticky keys that are numbers.
struct STATION_VALUES {
  DWORD maxIdleBlocks = 4000;
  DWORD postProcessFiles = 0;
  DWORD postProcessArchive = 0;
  DWORD postProcessLive = 0;
  DWORD archiveType = 0;
  DWORD archivePeriod = 1;
  DWORD quicklookEnhancement = 1;
  DWORD imageStartTime = 0;
  // View channels: imager channel 1-5, 0 none.
  DWORD redChannel = 1;
  DWORD greenChannel = 1;
  DWORD blueChannel = 4;
  DWORD greyChannel = 0;
};

inline constexpr char kDiagnosticsKey[] = "Software\\Brenlow\\GVAR\\Diagnostics";

class CTessmirApp {
 public:
  static constexpr int kDefaultReceiverType = 6;

  CTessmirApp();
  ~CTessmirApp();
  CTessmirApp(const CTessmirApp&) = delete;
  CTessmirApp& operator=(const CTessmirApp&) = delete;

  // The application object of this run (the last one started).
  static CTessmirApp* Instance();

  // Start-up, then the main window runs modally; false, so that the program
  // ends when the window has closed.
  bool InitInstance();
  // Start-up without the window: false when another copy runs.
  bool Startup();
  // Shut-down: only when this copy holds the single-instance lock.
  int ExitInstance();

  // The settings one by one, as SaveSettings writes them: a value of the
  // Station or Sticky key, or a settings object that is read and written as
  // a whole (the receiver settings, the event log's, the user lock, the
  // default overlay set).
  enum Setting : unsigned {
    kLevel0Folder,
    kMapFolder,
    kImageFolder,
    kCineSatFolder,
    kArchiveType,
    kArchivePeriod,
    kPostProcessFiles,
    kImageStartTime,
    kPostProcessArchive,
    kPostProcessLive,
    kMaxIdleBlocks,
    kQuicklookEnhancement,
    kReceiverTypeSetting,
    kReceiverSettings,
    kIngestDevice,
    kDiagnosticsSettings,
    kLockSettings,
    kRedChannel,
    kGreenChannel,
    kBlueChannel,
    kGreyChannel,
    kOverlaySettings,
    kSettingCount
  };

  void SetDefaults();
  void LoadSettings();
  // Writes, in one transaction, each setting that was read from the store or
  // set by the operator since: what a store that could not be read holds is
  // kept. False when they could not be written; each failure is logged.
  bool SaveSettings();
  // The operator has set these: SaveSettings writes them from now on.
  void SettingsSetByOperator(std::initializer_list<Setting> settings) {
    for (Setting s : settings) m_settingsSetByOperator |= 1u << s;
  }
  // What the window tells the operator about a settings store that could not
  // be read or cannot be written; empty when there is nothing to tell.
  std::string SettingsStoreNotice() const { return m_settingsStoreNotice; }
  bool CreateReceiverSettings();
  bool DeleteReceiverSettings();
  bool FindUsbReceiver();
  // The scanner takes the station values when an ingest starts.
  void ApplyScanSettings();
  // Finishes or rolls back the sets that a crash cut short in the folders
  // the settings and processor B's macros write into (with their archives),
  // and removes the temporary files of saves it cut short before.
  void RecoverInterruptedSaves();

  // Event log and alarms; callable from any thread.
  void Log(const std::string& text);
  void SendAlarm(const std::string& text);
  // Sees every logged line and mailed alarm as well (tests, soak tool).
  using LineObserver = std::function<void(const std::string& line, bool alarm)>;
  void SetLineObserver(LineObserver observer);

  // The event log and alarms (before the pipeline, which logs into it until
  // its last moment).
  CDiagnostics m_diagnostics;
  // The pipeline: the main scanner, macro processor A (quicklooks of the
  // main scanner's images, on the UI thread) and macro processor B (the
  // operator's post-ingest products on its own thread with a scanner of its
  // own; its macro list is the macro set).
  CGvarscan m_scanner;
  // Level 0 files left under their temporary names; before the processors,
  // which add to it until they are gone.
  CPendingLevel0Names m_pendingLevel0Names;
  CGvarmacros m_processorA, m_processorB;
  // The overlay set that quicklooks and new macros start from.
  COverlays m_defaultOverlays;

  // Folders and the file chosen for a file scan.
  std::string m_programFolder, m_appDataFolder;
  std::string m_level0Folder, m_mapFolder, m_imageFolder, m_cineSatFolder;
  std::string m_scanFile;

  FileVersion m_version;
  DWORD m_receiverType = kDefaultReceiverType;
  std::unique_ptr<CReceiverSettings> m_receiverSettings;
  std::string m_deviceInterfaceGuid;
  std::string m_ingestDevicePath;
  STATION_VALUES m_station;
  LOCK_RECORD m_lock;
  bool m_usbReceiverFound = false;
  // Set while the main window runs an ingest.
  bool m_ingestBusy = false;

 private:
  std::string ProgramPath() const;

  CSingleInstanceLock m_instance;
  bool Saves(Setting s) const { return ((m_settingsRead | m_settingsSetByOperator) >> s) & 1u; }

  static_assert(kSettingCount <= 32);
  // Read from the store (or, missing there, written to it with its default).
  unsigned m_settingsRead = 0;
  unsigned m_settingsSetByOperator = 0;
  std::string m_settingsStoreNotice;
  std::mutex m_logMutex;
  LineObserver m_observer;
};
