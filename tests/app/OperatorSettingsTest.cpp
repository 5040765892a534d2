// What the operator sets is kept, and only that, when the settings store
// could not be read at start (another process held it); and the exit save
// follows registry.db when another process removed or damaged it meanwhile.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QSlider>
#include <functional>
#include <map>

#include "app/AdvancedConfig.h"
#include "devices/receivers/ReceiverSettings.h"
#include "satdata/overlays/Overlays.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/DialogTestSupport.h"
#include "tests/support/HeldStore.h"

namespace {

constexpr char kStation[] = "Software\\Brenlow\\GVAR\\Station";
constexpr char kSticky[] = "Software\\Brenlow\\GVAR\\Sticky";

// Every value is kept as text: a DWORD as its number.
using StoredValues = std::map<std::pair<std::string, std::string>, std::string>;

std::string Stored(const std::string& key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key, &k) != ERROR_SUCCESS) return "(no key)";
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  const LONG rc = RegQueryValueEx(k, name, &type, &data);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "(missing)";
  if (type == REG_DWORD && data.size() == 4)
    return std::to_string(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
  return std::string(data.begin(), data.end());
}

void Store(const StoredValues& values) {
  for (const auto& [where, text] : values) {
    HKEY k = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, where.first, &k, nullptr, true), ERROR_SUCCESS);
    const bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (number)
      RegistryWriteDword(k, where.second, static_cast<DWORD>(std::stoul(text)));
    else
      RegistryWriteString(k, where.second, text);
    RegCloseKey(k);
  }
}

class OperatorSettings : public StationTest {
 public:
  void SetUp() override {
    // The stored receiver's port is there: System settings' OK keeps it.
    m_devices->Add(kComPortInterfaceGuid, {"/dev/ttyUSB1", ""});
  }
  std::string store() const { return m_root.path() + "/config/Brenlow/registry.db"; }

  // The station's settings, none of them the program's defaults, completed
  // by a first run as a station's store is.
  StoredValues StationSettings() {
    StoredValues values = {
        {{kStation, "L0Path"}, m_root.path() + "/stored level 0"},
        {{kStation, "Mappath"}, m_root.path() + "/stored maps"},
        {{kStation, "Imagepath"}, m_root.path() + "/stored images"},
        {{kStation, "Archtype"}, "0"},
        {{kStation, "Archperiod"}, "7"},
        {{kStation, "Postprocessfiles"}, "1"},
        {{kStation, "Postprocesslive"}, "0"},
        {{kStation, "Maxidleblocks"}, "2000"},
        {{kStation, "Qlookenhancement"}, "3"},
        {{kStation, "Receiver type"}, "1"},
        {{kReceiverSettingsKey, "Port"}, "/dev/ttyUSB1"},
        {{kSticky, "Red channel"}, "2"},
        {{kSticky, "Green channel"}, "4"},
        {{kSticky, "Blue channel"}, "5"},
        {{kDiagnosticsKey, "E-mail to"}, "ops@example.org"},
        {{COverlays::kStationDefaultsKey, "Grid frequency"}, "15.000"},
        {{std::string(COverlays::kStationDefaultsKey) + "\\Overlays\\0", "Overlay"}, "Rivers"},
    };
    return values;
  }
  void StoreStationSettings() {
    ASSERT_NO_FATAL_FAILURE(Store(StationSettings()));
    COverlays overlays;
    overlays.m_gridFrequency = 15;
    overlays.AddOverlay(true, "Rivers", RGB(0, 0, 255), COverlay::solid, COverlay::thin);
    ASSERT_TRUE(overlays.WriteToRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey));
    CTessmirApp first;
    ASSERT_TRUE(first.Startup());
    first.ExitInstance();
  }
  // The SAD/IDLE limit moved to its lowest in System settings, then OK.
  ShownMessages LowestLimitWithOk() {
    CAdvancedConfig dialog(*m_app);
    dialog.show();
    QTest::keyClick(dialog.findChild<QSlider*>("maxIdleBlocks"), Qt::Key_Home);
    return AnswerMessages([&] {
      QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
  }
  void Exit() {
    m_window.reset();
    m_app->ExitInstance();
    m_app.reset();
    RegistryReopenStore();
  }
};

// Another process held the store, locked against readers, for longer than
// the program waits at start: the program runs with its defaults. What the
// operator then sets (on the Ingest page, in System settings) is saved when
// the store is free again, and nothing else: the stored values the program
// never read outlive the run.
TEST_F(OperatorSettings, OnlyWhatTheOperatorSetIsSavedOverAStoreThatCouldNotBeRead) {
  struct Case {
    const char* what;
    std::function<void(OperatorSettings&)> act;
    StoredValues changed;
  } cases[] = {
      {"a red channel chosen",
       [](OperatorSettings& t) {
         QComboBox* red = t.Find<QComboBox>("redChannel");
         red->setCurrentIndex(3);
         emit red->activated(3);
       },
       {{{kSticky, "Red channel"}, "3"}}},
      {"live post-ingest processing ticked",
       [](OperatorSettings& t) {
         QCheckBox* tick = t.Find<QCheckBox>("liveTick");
         QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
       },
       {{{kStation, "Postprocesslive"}, "1"}}},
      {"file post-ingest processing cleared",
       [](OperatorSettings& t) {
         // Cleared against the default, which shows it clear: ticked, then cleared.
         QCheckBox* tick = t.Find<QCheckBox>("fileTick");
         QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
         QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
       },
       {{{kStation, "Postprocessfiles"}, "0"}}},
      {"an archive type chosen in System settings, then Cancel",
       [](OperatorSettings& t) {
         CAdvancedConfig dialog(*t.m_app);
         QComboBox* type = dialog.findChild<QComboBox*>("archiveType");
         type->setCurrentIndex(1);
         emit type->activated(1);
         dialog.reject();
       },
       {{{kStation, "Archtype"}, "1"}}},
      {"the SAD/IDLE limit changed in System settings, then OK",
       [](OperatorSettings& t) {
         const ShownMessages shown = t.LowestLimitWithOk();
         EXPECT_EQ(shown.count, 0) << shown.text.toStdString();
       },
       {{{kStation, "Maxidleblocks"}, "1000"}}},
  };
  ShortBusyTimeout timeout(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryReopenStore();
    std::filesystem::remove_all(m_root.path() + "/config");
    ASSERT_NO_FATAL_FAILURE(StoreStationSettings());
    {
      HeldStore held(store(), HeldStore::exclusiveRollback);
      ASSERT_TRUE(held.Holding());
      RegistryReopenStore();
      ASSERT_NO_FATAL_FAILURE(Start(true));
    }
    ASSERT_NE(m_app->SettingsStoreNotice().find(" cannot be read ("), std::string::npos);
    c.act(*this);
    Exit();
    StoredValues expected = StationSettings();
    for (const auto& [where, text] : c.changed) expected[where] = text;
    for (const auto& [where, text] : expected)
      EXPECT_EQ(Stored(where.first, where.second), text) << where.first << " " << where.second;
  }
}

// registry.db removed, or cut short, by another process between the load at
// start and the save at exit: the settings go to a new store at the path, or
// the program says they could not be saved, in its log and, on OK in System
// settings, in the message of a failed save.
TEST_F(OperatorSettings, TheSaveFollowsAStoreRemovedOrDamagedWhileTheProgramRan) {
  struct Case {
    const char* what;
    bool removed;
  } cases[] = {{"removed", true}, {"cut short", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryReopenStore();
    std::filesystem::remove_all(m_root.path() + "/config");
    ASSERT_NO_FATAL_FAILURE(StoreStationSettings());
    RegistryReopenStore();
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_EQ(m_app->SettingsStoreNotice(), "");
    if (c.removed)
      std::filesystem::remove(store());
    else
      std::filesystem::resize_file(store(), std::filesystem::file_size(store()) / 2 + 100);
    const ShownMessages shown = LowestLimitWithOk();
    if (c.removed) {
      EXPECT_EQ(shown.count, 0);
      Exit();
      // Everything the program read, with the operator's change, is in the new store.
      StoredValues expected = StationSettings();
      expected[{kStation, "Maxidleblocks"}] = "1000";
      for (const auto& [where, text] : expected)
        EXPECT_EQ(Stored(where.first, where.second), text) << where.first << " " << where.second;
    } else {
      EXPECT_EQ(shown.count, 1);
      EXPECT_EQ(shown.text, "The system settings could not be saved. They are in use until the program ends, which "
                            "tries to save them again.");
      EXPECT_EQ(m_lines.Count("The settings store " + store() +
                              " was damaged while the program ran (it is cut short); the settings are not saved to it"),
                1);
      const std::uintmax_t left = std::filesystem::file_size(store());
      const int failed = m_lines.Count("Could not save the settings (error 1013)");
      EXPECT_GE(failed, 1);
      Exit();
      EXPECT_EQ(std::filesystem::file_size(store()), left);
    }
  }
}

}  // namespace
