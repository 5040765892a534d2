// The System settings dialog with keys and clicks: what it shows of the
// station, the frequency checks and their messages, the port and device
// lists following arrivals and removals, and what OK and Cancel leave in the
// application and the registry.
#include "app/AdvancedConfig.h"

#include "app/AppStrings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>
#include <map>

#include "devices/receivers/Receiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/DialogTestSupport.h"
#include "tests/support/HeldStore.h"
#include "ui/PathDlg.h"

namespace {

// Drives the real settings dialog through its widgets, over an application and a device list that
// each test prepares. SetUp starts the station, puts two ports and one ingest device in the list
// and replaces the source of device notices. A test then changes m_app and calls Open, in that
// order, since the dialog takes what it shows from m_app. After that the helpers press keys, click
// and answer message boxes, and the test compares the widgets, m_app and the registry. Device
// notices go the other way: Recorded keeps the dialog's handlers in m_handlers, and Notify calls
// them.
class SystemSettings : public StationTest {
 public:
  void SetUp() override {
    // A fatal failure inside Start only leaves Start itself, so the wrapper is what ends SetUp
    // here.
    ASSERT_NO_FATAL_FAILURE(Start(false));
    // The dialog's two registrations, by interface GUID.
    SetDeviceNoticeSourceFactory([this]() -> std::unique_ptr<IDeviceNoticeSource> {
      return std::make_unique<Recorded>(this);
    });
    m_devices->Add(kComPortInterfaceGuid, {"/dev/ttyUSB0", "FT232R USB UART (ttyUSB0)"});
    // The empty friendly name exercises the fallback to the path, so tests pick this port as
    // "/dev/ttyUSB1".
    m_devices->Add(kComPortInterfaceGuid, {"/dev/ttyUSB1", ""});
    m_devices->Add(kDefaultStationDeviceInterfaceGuid, {kBoxPath, "USB GVAR interface"});
  }
  // The dialog must go before the fixture's members do. They are destroyed in reverse order of
  // declaration, so m_handlers would be gone before m_dlg, whose end calls Unregister and erases
  // from that map.
  void TearDown() override { m_dlg.reset(); }

  // A MetCom receiver on the second port, with values of its own.
  void UseMetCom() {
    // The type is set before the settings are created for it, and the assert guards the
    // dereference that follows.
    m_app->m_receiverType = 1;
    ASSERT_TRUE(m_app->CreateReceiverSettings());
    CReceiverSettings& s = *m_app->m_receiverSettings;
    s.m_sPort = "/dev/ttyUSB1";
    s.m_dFrequency = 1691.0;
    // An index into the list dBm, Voltage, Numeric, so 1 is shown as "Voltage".
    s.m_nSignalDisplay = 1;
    s.m_nDownconverter = 6;
  }
  void Open() {
    m_dlg = std::make_unique<CAdvancedConfig>(*m_app);
    m_dlg->show();
    m_dlg->activateWindow();
    // Keyboard focus takes effect only in an active window. Without this wait the setFocus calls
    // and the check on leaving the frequency edit would depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));
  }
  // Finds a child by its object name. A missing one is reported but still returned as null,
  // because a fatal assertion cannot be used in a function that returns a value. The default type
  // is enough for checks such as isEnabled.
  template <class T = QWidget>
  T* Control(const char* name) {
    T* widget = m_dlg->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QComboBox* Combo(const char* name) { return Control<QComboBox>(name); }
  std::vector<std::string> Items(const char* name) {
    std::vector<std::string> items;
    for (int i = 0; i < Combo(name)->count(); ++i) items.push_back(Combo(name)->itemText(i).toStdString());
    return items;
  }
  std::string Current(const char* name) { return Combo(name)->currentText().toStdString(); }
  // Chooses an entry with the keyboard, as the operator would.
  void Choose(const char* name, const std::string& text) {
    QComboBox* combo = Combo(name);
    const int target = combo->findText(QString::fromStdString(text));
    // findText gives -1 for an absent entry. Stopping here keeps the loop below from chasing an
    // index that the keys cannot reach.
    ASSERT_GE(target, 0) << text;
    // Each key press moves one entry, so the entries in between become current too and the dialog
    // reacts to them. From "Quorum LRD-200B" at 2 to "GTI Electronics" at 0 takes two presses and
    // passes the MetCom entry at 1.
    combo->setFocus();
    while (combo->currentIndex() != target)
      QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
  }
  // Types into the frequency edit and leaves it with Tab.
  ShownMessages TypeFrequency(const char* text) {
    QLineEdit* edit = Control<QLineEdit>("frequency");
    edit->setFocus();
    // Selecting everything makes the typed text replace the old value instead of being inserted
    // into it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    // The check runs when the edit loses focus, so a refusal opens its message box inside this key
    // press. AnswerMessages therefore has to surround the Tab, not follow it.
    const ShownMessages shown = AnswerMessages([&] { QTest::keyClick(edit, Qt::Key_Tab); });
    // The closed message box hands the activation back to the dialog.
    m_dlg->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));
    return shown;
  }
  QString Frequency() { return Control<QLineEdit>("frequency")->text(); }
  ShownMessages ClickOk() {
    auto* buttons = m_dlg->findChild<QDialogButtonBox*>();
    // A message box raised by OK holds up the click until it is answered. A count of 0 in the
    // result means OK raised none.
    return AnswerMessages([&] { QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton); });
  }
  void ClickCancel() {
    auto* buttons = m_dlg->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  }
  void Notify(const char* guid, bool arrival, const std::string& path) {
    // Checked first because operator[] on a missing GUID would insert an empty handler, and
    // calling that throws.
    ASSERT_TRUE(m_handlers.count(guid)) << guid;
    // The handler runs before Notify returns, so results can be checked at once. The notice
    // carries only a path: change m_devices first, or the dialog finds the old list.
    m_handlers[guid]({arrival, guid, path});
  }
  DWORD RegistryDword(const char* key, const char* name) {
    HKEY k = nullptr;
    EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, key, &k, nullptr, false), ERROR_SUCCESS) << key;
    // Also the default for a value that is not there, so a missing value cannot pass for one of
    // the small numbers the tests expect.
    DWORD value = 0xFFFFFFFF;
    RegistryReadDword(k, name, &value, 0xFFFFFFFF);
    RegCloseKey(k);
    return value;
  }

  std::unique_ptr<CAdvancedConfig> m_dlg;
  // One entry for each GUID now registered. Registering the same GUID again replaces its handler.
  std::map<std::string, DeviceNoticeHandler> m_handlers;

 private:
  // Watches no devices: it reports success and hands the handler to the fixture. It holds a plain
  // pointer to the fixture, which must therefore outlive it.
  class Recorded : public IDeviceNoticeSource {
   public:
    explicit Recorded(SystemSettings* test) : m_test(test) {}
    bool Register(const std::string& guid, DeviceNoticeHandler handler) override {
      m_guid = guid;
      m_test->m_handlers[guid] = std::move(handler);
      return true;
    }
    // Erasing a GUID that is not in the map does nothing, so a call without a registration has no
    // effect.
    void Unregister() override { m_test->m_handlers.erase(m_guid); }

   private:
    SystemSettings* m_test;
    std::string m_guid;
  };
};

TEST_F(SystemSettings, ShowsTheStationReceiverDevicesAndFolders) {
  UseMetCom();
  // Matches the path of the device added in SetUp, which is how the combo comes to show "USB GVAR
  // interface" as current.
  m_app->m_ingestDevicePath = kBoxPath;
  m_app->m_station.maxIdleBlocks = 2500;
  m_app->m_station.archiveType = 1;
  m_app->m_station.archivePeriod = 3;
  m_app->m_station.imageStartTime = 1;
  m_app->m_station.quicklookEnhancement = 2;
  m_app->m_level0Folder = "/srv/level0";
  ASSERT_NO_FATAL_FAILURE(Open());

  EXPECT_EQ(m_dlg->windowTitle(), "System settings");
  EXPECT_EQ(Items("receiverType"),
            (std::vector<std::string>{"GTI Electronics", "Quorum MetCom/LRD-100", "Quorum LRD-200B"}));
  EXPECT_EQ(Current("receiverType"), "Quorum MetCom/LRD-100");
  // Ports by their friendly name, else by their device path.
  EXPECT_EQ(Items("controlPort"), (std::vector<std::string>{"FT232R USB UART (ttyUSB0)", "/dev/ttyUSB1"}));
  EXPECT_EQ(Current("controlPort"), "/dev/ttyUSB1");
  EXPECT_EQ(Items("signalDisplay"), (std::vector<std::string>{"dBm", "Voltage", "Numeric"}));
  EXPECT_EQ(Current("signalDisplay"), "Voltage");
  EXPECT_EQ(Frequency(), "1691.0000");
  EXPECT_EQ(Current("downconverter"), DownconverterName(6));
  EXPECT_EQ(Items("ingestDevice"), (std::vector<std::string>{"USB GVAR interface"}));
  EXPECT_EQ(Current("ingestDevice"), "USB GVAR interface");
  // The slider counts in hundreds of blocks: 2500 blocks are position 25, and the label shows the
  // product. One key press to the right gives 26, hence "2600" at the end of the test.
  EXPECT_EQ(Control<QSlider>("maxIdleBlocks")->value(), 25);
  EXPECT_EQ(Control<QLabel>("maxIdleBlocksValue")->text(), "2500");
  EXPECT_EQ(Control<QLineEdit>("level0Path")->text(), "/srv/level0");
  EXPECT_EQ(Current("archiveType"), "Multiple");
  EXPECT_EQ(Current("archivePeriod"), "3");
  EXPECT_TRUE(Control<QRadioButton>("pcClock")->isChecked());
  EXPECT_FALSE(Control<QRadioButton>("blockHeaders")->isChecked());
  EXPECT_EQ(Combo("enhancement")->currentIndex(), 2);
  for (const char* name : {"controlPort", "signalDisplay", "frequency", "frequencySpin", "downconverter"})
    EXPECT_TRUE(Control(name)->isEnabled()) << name;
  // The sliders's text follows it.
  QTest::keyClick(Control<QSlider>("maxIdleBlocks"), Qt::Key_Right);
  EXPECT_EQ(Control<QLabel>("maxIdleBlocksValue")->text(), "2600");
}

TEST_F(SystemSettings, TheGtiReceiverOffersNoPortFrequencyOrSignalDisplay) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Current("receiverType"), "GTI Electronics");
  // The list is emptied as well as disabled, so no choice of another receiver type is left
  // showing.
  EXPECT_TRUE(Items("signalDisplay").empty());
  for (const char* name : {"controlPort", "signalDisplay", "frequency", "frequencySpin"})
    EXPECT_FALSE(Control(name)->isEnabled()) << name;
  EXPECT_TRUE(Control("downconverter")->isEnabled());
  // The device present is not picked by itself: with no path stored the combo stays without a
  // selection.
  EXPECT_EQ(Combo("ingestDevice")->currentIndex(), -1);
}

TEST_F(SystemSettings, FrequencyIsCheckedAgainstLimitsAndStepsWhenTheEditIsLeft) {
  UseMetCom();
  ASSERT_NO_FATAL_FAILURE(Open());
  // Counted in steps, the upper limit 9999.975 is 399999 steps of 0.025. 1691.025 is 67641 whole
  // steps and passes; 1691.01 is 67640.4 steps and is refused.
  const QString message =
      "The receiver frequency must be between 0.0000MHz and 9999.9750MHz in 0.0250MHz steps.";
  // The text typed, whether one warning must follow, and what the edit holds afterwards.
  struct Case {
    const char* typed;
    bool refused;
    const char* shown;
  };
  // The order matters, because all cases run in the same dialog. The last one, "abc", falls back
  // to the 1691.0125 left by the case before it.
  const Case cases[] = {
      {"1691.025", false, "1691.0250"},
      {"1685.7", false, "1685.7000"},
      // Whole steps at the top of the range are valid, whatever binary rounding says.
      {"9999.975", false, "9999.9750"},
      {"9999.95", false, "9999.9500"},
      {"0", false, "0.0000"},
      // Outside the range: the limit; off the step: kept.
      {"10000", true, "9999.9750"},
      {"-1", true, "0.0000"},
      {"1691.01", true, "1691.0100"},
      {"1691.0125", true, "1691.0125"},
      // No number at all: the frequency there was.
      {"abc", true, "1691.0125"},
  };
  for (const Case& c : cases) {
    const ShownMessages shown = TypeFrequency(c.typed);
    EXPECT_EQ(shown.count, c.refused ? 1 : 0) << c.typed;
    if (c.refused) {
      EXPECT_EQ(shown.text, message) << c.typed;
      EXPECT_EQ(shown.icon, QMessageBox::Warning);
      // Back in the edit with everything selected.
      EXPECT_EQ(QApplication::focusWidget(), Control("frequency")) << c.typed;
      EXPECT_EQ(Control<QLineEdit>("frequency")->selectedText(), c.shown) << c.typed;
    }
    EXPECT_EQ(Frequency(), c.shown) << c.typed;
    // The dialog's own settings follow the edit even when the value was refused: after "1691.01"
    // they hold 1691.01, and after "10000" they hold the limit.
    EXPECT_DOUBLE_EQ(m_dlg->GetReceiverSettings()->m_dFrequency, QString(c.shown).toDouble()) << c.typed;
  }
}

TEST_F(SystemSettings, SpinStepsStayInsideTheLimits) {
  UseMetCom();
  ASSERT_NO_FATAL_FAILURE(Open());
  // One step below the top, so the first Up reaches the limit and the second must change nothing.
  // The same is done at the bottom, starting from 0.025.
  TypeFrequency("9999.95");
  QWidget* spin = Control("frequencySpin");
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Frequency(), "9999.9750");
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Frequency(), "9999.9750");
  TypeFrequency("0.025");
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(Frequency(), "0.0000");
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(Frequency(), "0.0000");
  // An exact comparison: stepping down must end on zero itself, not on a tiny rounding remainder
  // that would still display as 0.0000.
  EXPECT_EQ(m_dlg->GetReceiverSettings()->m_dFrequency, 0.0);
}

TEST_F(SystemSettings, ANewReceiverTypeStartsFromThatTypesDefaults) {
  UseMetCom();
  ASSERT_NO_FATAL_FAILURE(Open());
  Choose("receiverType", "Quorum LRD-200B");
  // Expected values come from the same factory the application uses, so the test need not repeat
  // the defaults of the type.
  const auto defaults = CreateReceiverSettings(9, 3);
  // The type number is not the position in the list: the entries at 0, 1 and 2 are types 6, 1 and
  // 9.
  ASSERT_EQ(m_dlg->GetReceiverType(), 9);
  EXPECT_EQ(m_dlg->GetReceiverSettings()->GetReceiverType(), 9);
  EXPECT_EQ(m_dlg->GetReceiverSettings()->m_nDownconverter, defaults->m_nDownconverter);
  EXPECT_EQ(m_dlg->GetReceiverSettings()->m_sPort, defaults->m_sPort);
  EXPECT_EQ(Current("downconverter"), DownconverterName(defaults->m_nDownconverter));
  // The typed frequency stays when it lies within the new type's limits.
  EXPECT_EQ(Frequency(), "1691.0000");
  EXPECT_TRUE(Items("signalDisplay").empty());
  EXPECT_FALSE(Control("signalDisplay")->isEnabled());

  Choose("receiverType", "GTI Electronics");
  EXPECT_FALSE(Control("frequency")->isEnabled());
  // With the edit disabled the earlier frequency is not carried over; the default of the new type
  // replaces it.
  EXPECT_EQ(Frequency(), CAdvancedConfig::FrequencyText(CreateReceiverSettings(6, 3)->m_dFrequency));
}

TEST_F(SystemSettings, OkAppliesTheEditsAndCancelKeepsOnlyTheImmediateOnes) {
  UseMetCom();
  // Cancel first: nothing of the receiver, device or limit is taken.
  ASSERT_NO_FATAL_FAILURE(Open());
  Choose("receiverType", "Quorum LRD-200B");
  Choose("ingestDevice", "USB GVAR interface");
  QTest::keyClick(Control<QSlider>("maxIdleBlocks"), Qt::Key_End);
  Choose("archiveType", "Multiple");
  QWidget* pcClock = Control("pcClock");
  // A radio button reacts only over its indicator and text. In a wide layout its centre may be
  // empty space, so the click goes near the left edge at half height.
  QTest::mouseClick(pcClock, Qt::LeftButton, {}, QPoint(6, pcClock->height() / 2));
  ClickCancel();
  EXPECT_EQ(m_app->m_receiverType, 1u);
  EXPECT_EQ(m_app->m_receiverSettings->m_dFrequency, 1691.0);
  EXPECT_EQ(m_app->m_ingestDevicePath, "");
  EXPECT_EQ(m_app->m_station.maxIdleBlocks, 4000u);
  // Archive type and time source were stored when they were chosen.
  EXPECT_EQ(m_app->m_station.archiveType, 1u);
  EXPECT_EQ(m_app->m_station.imageStartTime, 1u);

  ASSERT_NO_FATAL_FAILURE(Open());
  Choose("controlPort", "FT232R USB UART (ttyUSB0)");
  TypeFrequency("1687.1");
  Choose("signalDisplay", "Numeric");
  Choose("ingestDevice", "USB GVAR interface");
  // Home moves the slider to its lowest position, 10, which is the 1000 blocks expected below.
  QTest::keyClick(Control<QSlider>("maxIdleBlocks"), Qt::Key_Home);
  Choose("enhancement", Combo("enhancement")->itemText(4).toStdString());
  // Set directly on the dialog's overlays, without opening an editor for them. It must not reach
  // m_defaultOverlays before OK.
  m_dlg->Overlays().m_gridFrequency = 15.0;
  EXPECT_EQ(ClickOk().count, 0);
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_EQ(m_app->m_receiverType, 1u);
  ASSERT_NE(m_app->m_receiverSettings, nullptr);
  EXPECT_EQ(m_app->m_receiverSettings->m_sPort, "/dev/ttyUSB0");
  EXPECT_EQ(m_app->m_receiverSettings->m_dFrequency, 1687.1);
  EXPECT_EQ(m_app->m_receiverSettings->m_nSignalDisplay, 2);
  EXPECT_EQ(m_app->m_ingestDevicePath, kBoxPath);
  EXPECT_EQ(m_app->m_station.maxIdleBlocks, 1000u);
  EXPECT_EQ(m_app->m_station.quicklookEnhancement, 4u);
  EXPECT_EQ(m_app->m_defaultOverlays.m_gridFrequency, 15.0);
  EXPECT_EQ(m_app->m_defaultOverlays.m_overlayFolder, m_app->m_mapFolder);
  // OK writes every setting at once: a power cut later loses none of them.
  COverlays stored;
  // Read back while the first application is still running. After ExitInstance, which saves too,
  // these checks could no longer show that OK itself did the writing.
  ASSERT_TRUE(stored.ReadFromRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey, true));
  EXPECT_EQ(stored.m_gridFrequency, 15.0);
  EXPECT_EQ(RegistryDword(kStationKey, "Maxidleblocks"), 1000u);
  EXPECT_EQ(RegistryDword(kStationKey, "Qlookenhancement"), 4u);
  // Comes from the cancelled dialog earlier: the second one never touched the archive type.
  EXPECT_EQ(RegistryDword(kStationKey, "Archtype"), 1u);
  CTessmirApp restarted;
  // The first application ends before the second starts, since both use the same registry in this
  // process.
  m_app->ExitInstance();
  ASSERT_TRUE(restarted.Startup());
  EXPECT_EQ(restarted.m_receiverSettings->m_sPort, "/dev/ttyUSB0");
  EXPECT_EQ(restarted.m_ingestDevicePath, kBoxPath);
  restarted.ExitInstance();
}

// A backup of registry.db alone, taken while the program runs on, holds
// what OK saved: the store's log is folded into the file.
TEST_F(SystemSettings, OkLeavesTheSettingsInTheStoreFileItself) {
  ASSERT_NO_FATAL_FAILURE(Open());
  QTest::keyClick(Control<QSlider>("maxIdleBlocks"), Qt::Key_Home);
  EXPECT_EQ(ClickOk().count, 0);
  // The stored bytes have the lowest first: 1000 is 0x000003E8, which reads E8 03 00 00.
  EXPECT_EQ(StoredValueInStoreFileAlone(kStationKey, "Maxidleblocks"), "E8030000");  // 1000
}

TEST_F(SystemSettings, OkThatCannotWriteTheSettingsSaysSoAndKeepsThemInUse) {
  ASSERT_NO_FATAL_FAILURE(Open());
  QTest::keyClick(Control<QSlider>("maxIdleBlocks"), Qt::Key_Home);
  const std::string blocked = m_root.path() + "/blocked";
  std::filesystem::create_directories(blocked);
  // A plain file with the folder's name makes it impossible to create the folder, whatever rights
  // the test runs with.
  std::fclose(std::fopen((blocked + "/Brenlow").c_str(), "wb"));  // a file where the store's folder belongs
  ShownMessages shown;
  {
    ScopedEnv config("XDG_CONFIG_HOME", blocked);
    // Reopening makes the store follow the changed environment; otherwise OK would go on writing
    // to the store already open. The second reopening, after the scope has restored the variable,
    // returns to the usual store.
    RegistryReopenStore();
    shown = ClickOk();
  }
  RegistryReopenStore();
  EXPECT_EQ(shown.count, 1);
  EXPECT_EQ(shown.text, "The system settings could not be saved. They are in use until the program ends, which "
                        "tries to save them again.");
  EXPECT_EQ(shown.icon, QMessageBox::Warning);
  EXPECT_FALSE(m_dlg->isVisible());
  EXPECT_EQ(m_app->m_station.maxIdleBlocks, 1000u);
  // One line for the whole of OK, not one for each group of settings that failed.
  EXPECT_EQ(m_lines.Count("Could not save the settings (error 1013)"), 1);
}

// Another process holding the store: OK waits for it once, not once for
// each group of settings, then says so.
TEST_F(SystemSettings, OkWhileAnotherProcessHoldsTheStoreWaitsOnceAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Open());
  QTest::keyClick(Control<QSlider>("maxIdleBlocks"), Qt::Key_Home);
  ShortBusyTimeout timeout(200);
  HeldStore held(m_root.path() + "/config/Brenlow/registry.db", HeldStore::writeLock);
  ASSERT_TRUE(held.Holding());
  // The counter keeps running over the life of the process, so only its increase during OK is
  // compared.
  const std::uint64_t waits = RegistryLockWaitsRunOut();
  const ShownMessages shown = ClickOk();
  EXPECT_EQ(RegistryLockWaitsRunOut(), waits + 1);
  EXPECT_EQ(shown.count, 1);
  EXPECT_EQ(shown.text, "The system settings could not be saved. They are in use until the program ends, which "
                        "tries to save them again.");
  // The error number differs from the 1013 of an unwritable store, so the log tells the two causes
  // apart.
  EXPECT_EQ(m_lines.Count("Could not save the settings (error 32)"), 1);
  EXPECT_EQ(m_app->m_station.maxIdleBlocks, 1000u);
  // Once the store is free, the program's end saves them.
  held.Release();
  m_app->ExitInstance();
  EXPECT_EQ(RegistryDword(kStationKey, "Maxidleblocks"), 1000u);
}

TEST_F(SystemSettings, OkWithoutAReceiverTypeAsksForOneInsteadOfStoringNone) {
  // A type the dialog does not list (from an older release or a damaged registry).
  m_app->m_receiverType = 3;
  // The result is not asserted as in UseMetCom: this test needs only the unknown type number,
  // whether or not settings come of it.
  m_app->CreateReceiverSettings();
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Combo("receiverType")->currentIndex(), -1);
  const ShownMessages shown = ClickOk();
  EXPECT_EQ(shown.count, 1);
  EXPECT_EQ(shown.text, "Please choose the type of receiver.");
  // The dialog stays open with the application unchanged, so the choice can be made and OK pressed
  // again in the same dialog.
  EXPECT_TRUE(m_dlg->isVisible());
  EXPECT_EQ(m_app->m_receiverType, 3u);

  Choose("receiverType", "Quorum LRD-200B");
  EXPECT_EQ(ClickOk().count, 0);
  EXPECT_EQ(m_app->m_receiverType, 9u);
  ASSERT_NE(m_app->m_receiverSettings, nullptr);
  EXPECT_EQ(m_app->m_receiverSettings->GetReceiverType(), 9);
}

TEST_F(SystemSettings, PortAndDeviceListsFollowArrivalsAndRemovals) {
  UseMetCom();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(Current("controlPort"), "/dev/ttyUSB1");
  m_devices->Add(kComPortInterfaceGuid, {"/dev/ttyACM0", "USB serial adapter (ttyACM0)"});
  Notify(kComPortInterfaceGuid, true, "/dev/ttyACM0");
  EXPECT_EQ(Items("controlPort"), (std::vector<std::string>{"FT232R USB UART (ttyUSB0)", "/dev/ttyUSB1",
                                                            "USB serial adapter (ttyACM0)"}));
  // The settings' port stays selected.
  EXPECT_EQ(Current("controlPort"), "/dev/ttyUSB1");
  m_devices->Remove("/dev/ttyUSB1");
  Notify(kComPortInterfaceGuid, false, "/dev/ttyUSB1");
  EXPECT_EQ(Items("controlPort"),
            (std::vector<std::string>{"FT232R USB UART (ttyUSB0)", "USB serial adapter (ttyACM0)"}));
  // Removing the selected port leaves nothing selected. The selection must not slide to a
  // neighbour, which OK would then store as the chosen port.
  EXPECT_EQ(Combo("controlPort")->currentIndex(), -1);

  Choose("ingestDevice", "USB GVAR interface");
  m_devices->Add(kDefaultStationDeviceInterfaceGuid, {"/sys/devices/sim/usb1/1-5", ""});
  Notify(kDefaultStationDeviceInterfaceGuid, true, "/sys/devices/sim/usb1/1-5");
  EXPECT_EQ(Items("ingestDevice"), (std::vector<std::string>{"USB GVAR interface", "/sys/devices/sim/usb1/1-5"}));
  EXPECT_EQ(Current("ingestDevice"), "USB GVAR interface");

  // Both registrations end with the dialog.
  m_dlg.reset();
  EXPECT_TRUE(m_handlers.empty());
}

TEST_F(SystemSettings, ANewLevel0FolderStaysAfterCancel) {
  const std::string level0 = m_root.path() + "/level0";
  std::filesystem::create_directories(level0 + "/new");
  m_app->m_level0Folder = level0;
  ASSERT_NO_FATAL_FAILURE(Open());
  QString caption, instruction;
  QTimer poll;
  // The folder dialog is modal, so the click that opens it does not return until it closes, and
  // this timer has to operate it from within. One tick expands the current folder and selects
  // "new"; a later tick sees the path ending in "/new" and presses OK. A tick that finds no dialog
  // or no current item just waits for the next.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* paths = qobject_cast<CPathDlg*>(QApplication::activeModalWidget());
    if (!paths) return;
    QTreeWidget* tree = paths->GetTree();
    QTreeWidgetItem* current = tree->currentItem();
    if (!current) return;
    if (paths->GetItemPath(current).endsWith("/new")) {
      // Kept now, because the folder dialog is gone by the time the click returns.
      caption = paths->windowTitle();
      QTest::mouseClick(paths->GetOKButton(), Qt::LeftButton);
      return;
    }
    // Expanded before the search so that children filled in on expansion can be found. If "new" is
    // not there yet, the next tick tries again.
    current->setExpanded(true);
    for (int i = 0; i < current->childCount(); ++i)
      if (current->child(i)->text(0) == "new") tree->setCurrentItem(current->child(i));
  });
  poll.start(10);
  QTest::mouseClick(Control("chooseLevel0"), Qt::LeftButton);
  poll.stop();
  EXPECT_EQ(caption, "Level 0 data path");
  // Already in the application while the settings dialog is still open, which is why Cancel has
  // nothing to take back.
  EXPECT_EQ(m_app->m_level0Folder, level0 + "/new");
  EXPECT_EQ(Control<QLineEdit>("level0Path")->text().toStdString(), level0 + "/new");
  ClickCancel();
  EXPECT_EQ(m_app->m_level0Folder, level0 + "/new");
}

}  // namespace
