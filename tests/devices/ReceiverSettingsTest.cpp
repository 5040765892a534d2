// Receiver settings: defaults, mode defaults, what each type offers, and the
// registry key, also under a locale that writes decimal commas.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "devices/receivers/ReceiverSettings.h"
#include "station/RegistryHelpers.h"
#include "tests/devices/ReceiverCommaLocale.h"
#include "tests/platform/TempFolder.h"

namespace {

// The registry tests in this file all go through this one key, so text that one step stores is
// what the next ReadFromRegistry in the same test finds.
const char* const kKey = "Software\\Brenlow\\GVAR\\Receiver";

// Reads one value as raw text, past the settings classes, so a test sees what was really stored. A
// missing key and a missing value give distinct markers; an expected "" therefore proves that the
// value exists and is empty.
std::string ReadString(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, &key) != ERROR_SUCCESS) return "<no key>";
  std::string text;
  if (!RegistryValueExists(key, name)) text = "<missing>";
  else RegistryReadString(key, name, &text, "");
  RegCloseKey(key);
  return text;
}

// Gives each test a registry store of its own. m_dir has to stay declared before m_env, since
// members are initialised in that order and m_env takes its path from m_dir.
class ReceiverSettingsRegistry : public ::testing::Test {
 protected:
  // Runs after the members are built, so the store is reopened with XDG_CONFIG_HOME already set to
  // the temporary folder.
  void SetUp() override { RegistryReopenStore(); }
  // Runs before the members are destroyed, while the folder and the variable are still in place.
  void TearDown() override { RegistryReopenStore(); }
  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};

}  // namespace

// The sweep from -1 to 11 covers the unknown numbers on both sides of the three types that give an
// object, as well as the gaps between them.
TEST(ReceiverSettings, FactoryAndDefaults) {
  for (int t = -1; t <= 11; ++t) {
    auto s = CreateReceiverSettings(t);
    EXPECT_EQ(s != nullptr, t == 1 || t == 6 || t == 9) << t;
    EXPECT_EQ(CreateReceiverSettings(t, 3) != nullptr, t == 1 || t == 6 || t == 9) << t;
    // The expectations above do not stop the test, so an unknown type has to leave here before s
    // is dereferenced.
    if (!s) continue;
    EXPECT_EQ(s->GetReceiverType(), t);
    EXPECT_TRUE(s->IsReceiverType(t));
    EXPECT_FALSE(s->IsReceiverType(t + 1));
    EXPECT_TRUE(s->UsesSerialPort() == (t != 6));
    EXPECT_EQ(s->m_sPort, "");
    EXPECT_EQ(s->m_nDownconverter, 2);
    EXPECT_EQ(s->m_nPolarisation, 1);
    EXPECT_EQ(s->m_nSimulator, 0);
    EXPECT_EQ(s->m_nHousekeeping, 1);
    // Doubles are compared exactly throughout: a default has to be the very value of the literal,
    // not a sum that rounds close to it.
    EXPECT_EQ(s->m_dFrequency, t == 6 ? 1685.7 : 0.0);
    EXPECT_EQ(s->m_nSignalDisplay, t == 1 ? 2 : 0);
  }
}

// Each row gives the frequency and preset that a mode brings. Types 1 and 9 take both, while type
// 6 takes the preset but stays at its fixed frequency: mode 27 gives 1694.1 and 3 for type 1, but
// 1685.7 and 3 for type 6.
TEST(ReceiverSettings, ModeDefaults) {
  struct Row {
    int mode;
    double frequency;
    int preset;
  } rows[] = {{3, 0.0, 0},  {4, 1691.0, 0},  {5, 1695.15, 0}, {8, 1687.1, 0}, {11, 137.1, 0},
              {14, 0.0, 1}, {16, 1691.0, 0}, {17, 1691.0, 3}, {27, 1694.1, 3}, {0, 0.0, 0}};
  for (const auto& r : rows) {
    for (int type : {1, 9}) {
      auto s = CreateReceiverSettings(type, r.mode);
      EXPECT_EQ(s->m_dFrequency, r.frequency) << r.mode;
      EXPECT_EQ(s->m_nDataRatePreset, r.preset) << r.mode;
      EXPECT_EQ(s->m_nDownconverter, 2);
    }
    auto gti = CreateReceiverSettings(6, r.mode);
    EXPECT_EQ(gti->m_dFrequency, 1685.7);
    EXPECT_EQ(gti->m_nDataRatePreset, r.preset);
  }
  auto s = CreateReceiverSettings(1);
  // These values are moved off their defaults first, to show that SetDefaultsForMode overwrites an
  // existing choice: 5 becomes 1694.1, the signal display goes from 0 back to 2 and the RF input
  // from 1 back to 0.
  s->m_dFrequency = 5;
  s->m_nSignalDisplay = 0;
  // The static_cast is unchecked and relies on the factory building this class for type 1.
  static_cast<CQuorumMetComReceiverSettings*>(s.get())->m_nRFInput = 1;
  s->SetDefaultsForMode(27);
  EXPECT_EQ(s->m_dFrequency, 1694.1);
  EXPECT_EQ(s->m_nSignalDisplay, 2);
  EXPECT_EQ(static_cast<CQuorumMetComReceiverSettings*>(s.get())->m_nRFInput, 0);
}

TEST(ReceiverSettings, WhatEachTypeOffers) {
  auto metcom = CreateReceiverSettings(1), gti = CreateReceiverSettings(6), lrd = CreateReceiverSettings(9);
  EXPECT_TRUE(metcom->SupportsFrequency());
  EXPECT_FALSE(gti->SupportsFrequency());
  EXPECT_EQ(metcom->GetFrequencyStep(), 0.025);
  EXPECT_EQ(lrd->GetFrequencyStep(), 0.025);
  EXPECT_EQ(gti->GetFrequencyStep(), 0.0001);
  EXPECT_EQ(gti->GetMaximumFrequency(), 9999.975);
  EXPECT_TRUE(metcom->SupportsSignalDisplay());
  EXPECT_FALSE(lrd->SupportsSignalDisplay());
  EXPECT_TRUE(lrd->SupportsPolarisation());
  EXPECT_FALSE(gti->SupportsPolarisation());
  EXPECT_TRUE(metcom->SupportsSimulator(0));
  EXPECT_FALSE(metcom->SupportsSimulator(3));
  EXPECT_FALSE(gti->SupportsSimulator(0));

  // Signal displays: the MetCom lists three, the others none.
  std::vector<int> listed;
  // The listing keeps its position inside the settings object and ends with -1. The limit of ten
  // entries stops the loop should -1 never come.
  for (int v = metcom->GetFirstSignalDisplay(); v != -1 && listed.size() < 10; v = metcom->GetNextSignalDisplay())
    listed.push_back(v);
  EXPECT_EQ(listed, (std::vector<int>{0, 1, 2}));
  // Past the end the listing keeps answering -1, and GetFirstSignalDisplay starts it over.
  EXPECT_EQ(metcom->GetNextSignalDisplay(), -1);
  EXPECT_EQ(metcom->GetFirstSignalDisplay(), 0);
  EXPECT_EQ(lrd->GetFirstSignalDisplay(), -1);
  std::string name;
  // Value 3 lies past the last display: the call still succeeds and gives "(unknown)". False is
  // left for a null pointer, as checked below.
  const char* names[] = {"dBm", "Voltage", "Numeric", "(unknown)"};
  for (int v = 0; v <= 3; ++v) {
    ASSERT_TRUE(metcom->GetSignalDisplayName(&name, v));
    EXPECT_EQ(name, names[v]);
  }
  ASSERT_TRUE(lrd->GetSignalDisplayName(&name, 0));
  EXPECT_EQ(name, "(unknown)");
  EXPECT_FALSE(lrd->GetSignalDisplayName(nullptr, 0));

  // Down-converters by mode; the Quorum types never offer the KZR.
  struct Row {
    int downconverter, mode;
    bool base;
  } rows[] = {{0, 3, false}, {0, 4, true},  {2, 3, true},   {2, 13, false}, {4, 3, true},  {4, 0, false},
              {6, 13, true}, {7, 27, true}, {7, 18, false}, {9, 13, true},  {9, 3, false}, {10, 13, false},
              {13, 19, true}, {13, 3, false}, {1, 3, false}, {5, 4, false}};
  for (const auto& r : rows) {
    EXPECT_EQ(gti->DownconverterSupportsMode(r.downconverter, r.mode), r.base) << r.downconverter << "/" << r.mode;
    // The base column is what type 6 answers. The Quorum types agree except for down-converter 13:
    // row {13, 19, true} is true for type 6 and false for types 1 and 9.
    const bool quorum = r.base && r.downconverter != 13;
    EXPECT_EQ(metcom->DownconverterSupportsMode(r.downconverter, r.mode), quorum);
    EXPECT_EQ(lrd->DownconverterSupportsMode(r.downconverter, r.mode), quorum);
  }
}

TEST(ReceiverSettings, CopyAndReset) {
  CQuorumLRD200BReceiverSettings a, b;
  a.m_sPort = "/dev/ttyUSB0";
  a.m_dFrequency = 1691.0;
  a.m_nDownconverter = 6;
  a.m_nHousekeeping = 0;
  a.m_nRFInput = 1;
  a.m_nDownconverterPower = 1;
  // The source values differ from the defaults, for example down-converter 6 against 2 and
  // housekeeping 0 against 1, so a field that was not copied would show.
  b.CopyFrom(&a);
  EXPECT_EQ(b.m_sPort, "/dev/ttyUSB0");
  EXPECT_EQ(b.m_dFrequency, 1691.0);
  EXPECT_EQ(b.m_nDownconverter, 6);
  EXPECT_EQ(b.m_nHousekeeping, 0);
  EXPECT_EQ(b.m_nRFInput, 1);
  EXPECT_EQ(b.m_nDownconverterPower, 1);
  EXPECT_EQ(b.GetReceiverType(), 9);
  b.Reset();
  EXPECT_EQ(b.m_sPort, "");
  EXPECT_EQ(b.m_nRFInput, 0);
  EXPECT_EQ(b.m_nDownconverterPower, 0);

  CGTIReceiverSettings gti;
  gti.CopyFrom(&a);
  // Copying from another type carries over the port but neither the type nor the frequency: the
  // source holds 1691.0 and type 6 stays at 1685.7.
  EXPECT_EQ(gti.m_dFrequency, 1685.7);
  EXPECT_EQ(gti.m_sPort, "/dev/ttyUSB0");
  EXPECT_EQ(gti.GetReceiverType(), 6);
}

TEST_F(ReceiverSettingsRegistry, WritesAndReadsBack) {
  CQuorumMetComReceiverSettings a;
  a.m_sPort = "/dev/ttyUSB0";
  a.m_sDownconverterPort = "/dev/ttyS1";
  // 1694.125 is exact in binary and fits in the four decimals that are stored, so the round trip
  // can be compared without a tolerance.
  a.m_dFrequency = 1694.125;
  a.m_nDownconverter = 9;
  a.m_nPolarisation = 0;
  a.m_nSimulator = 1;
  a.m_nDataRatePreset = 3;
  a.m_nHousekeeping = 0;
  a.m_nSignalDisplay = 1;
  a.m_nRFInput = 1;
  a.m_nDownconverterPower = 1;
  ASSERT_TRUE(a.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  EXPECT_EQ(ReadString("Frequency"), "1694.1250");

  CQuorumMetComReceiverSettings b;
  ASSERT_TRUE(b.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));
  EXPECT_EQ(b.m_sPort, "/dev/ttyUSB0");
  EXPECT_EQ(b.m_sDownconverterPort, "/dev/ttyS1");
  EXPECT_EQ(b.m_dFrequency, 1694.125);
  EXPECT_EQ(b.m_nDownconverter, 9);
  EXPECT_EQ(b.m_nPolarisation, 0);
  EXPECT_EQ(b.m_nSimulator, 1);
  EXPECT_EQ(b.m_nDataRatePreset, 3);
  EXPECT_EQ(b.m_nHousekeeping, 0);
  EXPECT_EQ(b.m_nSignalDisplay, 1);
  EXPECT_EQ(b.m_nRFInput, 1);
  EXPECT_EQ(b.m_nDownconverterPower, 1);

  // Through a key the caller opened, which stays open.
  HKEY key = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kKey, &key, nullptr, false), ERROR_SUCCESS);
  CQuorumLRD200BReceiverSettings c;
  // With an open key as the last argument, the null root and the empty path are enough. The key
  // was filled by the MetCom class, so this also shows that both classes share the name of the RF
  // input value.
  ASSERT_TRUE(c.ReadFromRegistry(nullptr, "", false, key));
  EXPECT_EQ(c.m_nRFInput, 1);
  std::string port;
  EXPECT_EQ(RegistryReadString(key, "Port", &port, ""), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(ReceiverSettingsRegistry, MissingValuesAreWrittenBackAndTextReadAsDecimal) {
  CQuorumLRD200BReceiverSettings a;
  a.m_dFrequency = 1691.0;
  // Nothing is stored yet, and the read still succeeds: the object keeps its 1691.0 and that value
  // is written out as text.
  ASSERT_TRUE(a.ReadFromRegistry(HKEY_CURRENT_USER, kKey, false));
  EXPECT_EQ(ReadString("Frequency"), "1691.0000");
  EXPECT_EQ(ReadString("Port"), "");
  EXPECT_EQ(a.m_dFrequency, 1691.0);

  HKEY key = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kKey, &key, nullptr, true), ERROR_SUCCESS);
  // The leading blank is deliberate: the reader has to accept it and still get 1687.1.
  RegistryWriteString(key, "Frequency", " 1687.1000");
  RegCloseKey(key);
  CQuorumLRD200BReceiverSettings b;
  ASSERT_TRUE(b.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));
  EXPECT_EQ(b.m_dFrequency, 1687.1);

  // A damaged frequency, or one the receiver cannot tune, keeps the current value.
  for (const char* damaged : {"fast", "+-1691", "++1691", "1e308", "-5", "10000", "inf", "nan"}) {
    SCOPED_TRACE(damaged);
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kKey, &key, nullptr, true), ERROR_SUCCESS);
    RegistryWriteString(key, "Frequency", damaged);
    RegCloseKey(key);
    // 137.1 is a value that none of the texts could produce, so finding it afterwards means the
    // text was rejected. The read itself still returns true.
    b.m_dFrequency = 137.1;
    ASSERT_TRUE(b.ReadFromRegistry(HKEY_CURRENT_USER, kKey, false));
    EXPECT_EQ(b.m_dFrequency, 137.1);
  }
}

TEST_F(ReceiverSettingsRegistry, NumbersStayInTheCLocale) {
  CommaLocale locale;
  if (!locale.ok()) GTEST_SKIP() << "no German locale can be built here";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Proves that the comma locale is in force; without this the checks below could pass under a
  // locale that writes points anyway.
  ASSERT_STREQ(probe, "1,5");

  CQuorumLRD200BReceiverSettings a;
  a.m_dFrequency = 1695.15;
  ASSERT_TRUE(a.WriteToRegistry(HKEY_CURRENT_USER, kKey));
  EXPECT_EQ(ReadString("Frequency"), "1695.1500");
  CQuorumLRD200BReceiverSettings b;
  ASSERT_TRUE(b.ReadFromRegistry(HKEY_CURRENT_USER, kKey, true));
  // A parser that followed the locale would stop at the point and give 1695.
  EXPECT_EQ(b.m_dFrequency, 1695.15);
}
