// Receiver tables, the base receiver's values and the factory.
#include <gtest/gtest.h>

#include "devices/receivers/QuorumMetComReceiver.h"
#include "devices/receivers/QuorumXRDReceiver.h"
#include "devices/receivers/Receiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "tests/devices/ReceiverOnPty.h"

// Checks the tables that turn receiver, mode and down-converter numbers into names and offsets,
// then the factory, then receivers at work. A receiver is built from a type number, a settings
// object and a mode, and takes over port names, frequency and down-converter from the settings.
// Type 6 serves for the common behaviour because it connects without a serial line of its own. The
// last test puts a simulator behind a pseudo-terminal to give the down-converter a port that can
// really be opened.
TEST(ReceiverTables, Names) {
  const char* types[] = {"Brenlow Synthesised HRPT", "Quorum MetCom/LRD-100", "USB LRIT Receiver - M01 model",
                         "USB LRIT Receiver - M02 model", "USB LRIT Receiver - M03 model", "(unknown)",
                         "GTI Electronics", "USB LRIT Receiver - M04 model", "USB HRIT Receiver - M04 model",
                         "Quorum LRD-200B", "Quorum HRD-200B"};
  // The array index is the type number, so the order of the names matters. Number 5 is a gap
  // within the range and reads "(unknown)" like the numbers outside it.
  for (int t = 0; t <= 10; ++t) EXPECT_EQ(ReceiverTypeName(t), types[t]);
  EXPECT_EQ(ReceiverTypeName(-1), "(unknown)");
  EXPECT_EQ(ReceiverTypeName(11), "(unknown)");
  // Types 0, 5, 6 and 10 use no serial port; 0, 6 and 10 have names all the same, so a name does
  // not imply a port.
  for (int t = -1; t <= 11; ++t)
    EXPECT_EQ(ReceiverUsesSerialPort(t), (t >= 1 && t <= 4) || (t >= 7 && t <= 9)) << t;

  EXPECT_EQ(ModeName(0), "HRPT");
  EXPECT_EQ(ModeName(3), "GVAR");
  EXPECT_EQ(ModeName(9), "WEFAX");
  EXPECT_EQ(ModeName(10), "(unknown)");
  EXPECT_EQ(ModeName(11), "Metop LRPT");
  EXPECT_EQ(ModeName(21), "NPP/JPSS");
  EXPECT_EQ(ModeName(27), "GOES HRIT");
  EXPECT_EQ(ModeName(28), "(unknown)");
  EXPECT_EQ(ModeName(-1), "(unknown)");

  // The name depends on the down-converter too: value 0 is "Linear" with 6, "L-band" with 9 and
  // "Left-hand circular" with 2.
  struct Pol {
    int value, downconverter;
    const char* name;
  } pols[] = {{0, 6, "Linear"}, {0, 9, "L-band"}, {0, 2, "Left-hand circular"}, {1, 9, "S-band"},
              {1, 6, "Right-hand circular"}, {2, 9, "(unknown)"}, {-1, 0, "(unknown)"}};
  for (const auto& p : pols) EXPECT_EQ(PolarisationName(p.value, p.downconverter), p.name);
}

TEST(ReceiverTables, DownconvertersAndLocalOscillators) {
  // lo is the offset expected in mode 3 and loDmsp the one in mode 13. They differ for
  // down-converters 6 and 9, which both move to 2115.0. Where a name gives two frequencies, the
  // offset is their difference: 1702.5 - 137.5 = 1565.0.
  struct Row {
    int type;
    const char* name;
    double lo, loDmsp;
  } rows[] = {
      {0, "Wilmanco 1702.5-137.5MHz", 1565.0, 1565.0}, {1, "(unknown)", 0, 0},
      {2, "Quorum 1691-137.5MHz", 1553.5, 1553.5},     {3, "(unknown)", 0, 0},
      {4, "Wilmanco 1691-137.5MHz", 1553.5, 1553.5},   {5, "(unknown)", 0, 0},
      {6, "Quorum METMF", 1556.0, 2115.0},             {7, "Lannion DC-1555.4", 1555.4, 1555.4},
      {8, "Lannion DC-1548.2", 1548.2, 1548.2},        {9, "Quorum L/S-Band", 1565.0, 2115.0},
      {10, "Quorum 1702.5-137.5MHz", 1565.0, 1565.0},  {11, "DIRPF DC-1548.7", 1548.7, 1548.7},
      {12, "DIRPF DC-1550.1", 1550.1, 1550.1},         {13, "Brenlow KZR", 6950.0, 6950.0},
      {14, "(unknown)", 0, 0},                         {-1, "(unknown)", 0, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(DownconverterName(r.type), r.name);
    EXPECT_EQ(GetDownconverterLOFrequency(r.type, 3), r.lo) << r.type;
    EXPECT_EQ(GetDownconverterLOFrequency(r.type, 13), r.loDmsp) << r.type;
  }
}

TEST(ReceiverFactory, KnowsTypesOneSixAndNine) {
  // One settings object of type 9 serves every call below: the type argument, not the settings,
  // decides which class is built.
  auto settings = CreateReceiverSettings(9);
  for (int t = -1; t <= 11; ++t) {
    auto r = CreateReceiver(t, settings.get(), 3);
    EXPECT_EQ(r != nullptr, t == 1 || t == 6 || t == 9) << t;
    if (r) {
      EXPECT_EQ(r->GetReceiverType(), t);
      EXPECT_EQ(settings->MatchesReceiver(r.get()), t == 9);
    }
  }
  EXPECT_FALSE(settings->MatchesReceiver(nullptr));
  // The type number alone would not prove the class, hence dynamic_cast. The temporary receiver
  // lives to the end of the statement, so the pointer is compared at once and not kept.
  EXPECT_NE(dynamic_cast<CQuorumMetComReceiver*>(CreateReceiver(1, settings.get(), 3).get()), nullptr);
  EXPECT_NE(dynamic_cast<CQuorumLRD200BReceiver*>(CreateReceiver(9, settings.get(), 3).get()), nullptr);
  EXPECT_NE(dynamic_cast<CGTIReceiver*>(CreateReceiver(6, settings.get(), 3).get()), nullptr);
}

TEST(Receiver, TakesValuesFromSettingsAndMode) {
  CQuorumLRD200BReceiverSettings s;
  s.m_sPort = "/dev/ttyUSB1";
  s.m_sDownconverterPort = "/dev/ttyUSB2";
  s.m_dFrequency = 1691.0;
  s.m_nDownconverter = 6;
  // Settings of type 9 in a receiver of type 6: the common values are taken over as they are, so
  // the frequency becomes 1691.0 and not the 1685.7 that type 6 settings would hold.
  CGTIReceiver r(&s, 13);
  int v = 0;
  double mhz = 0;
  ASSERT_TRUE(r.GetMode(&v));
  EXPECT_EQ(v, 13);
  ASSERT_TRUE(r.GetDownconverterFrequency(&mhz));
  EXPECT_EQ(mhz, 2115.0);
  ASSERT_TRUE(r.GetFrequency(&mhz));
  EXPECT_EQ(mhz, 1691.0);
  EXPECT_EQ(r.GetPortConfig().m_nPortId, 255);
  EXPECT_EQ(r.GetPortConfig().GetPortName(), "/dev/ttyUSB1");
  EXPECT_EQ(r.GetDownconverterPortConfig().GetPortName(), "/dev/ttyUSB2");
  // The offset follows the mode: down-converter 6 gives 2115.0 in mode 13 and 1556.0 after the
  // change to mode 3.
  ASSERT_TRUE(r.SetMode(3));
  ASSERT_TRUE(r.GetDownconverterFrequency(&mhz));
  EXPECT_EQ(mhz, 1556.0);

  EXPECT_FALSE(r.Initialise(nullptr, 3));
  // Without settings the mode passed to the constructor is not taken either: the receiver reports
  // -1, not 3.
  CGTIReceiver unset(nullptr, 3);
  ASSERT_TRUE(unset.GetMode(&v));
  EXPECT_EQ(v, -1);
  ASSERT_TRUE(unset.GetDownconverter(&v));
  EXPECT_EQ(v, -1);
}

TEST(Receiver, RefusesOutOfRangeValuesAndNullPointers) {
  CGTIReceiverSettings s;
  CGTIReceiver r(&s, 3);
  // -1 and 28 lie outside the mode numbers and 10 is the gap between them; the name table calls
  // these three "(unknown)" too.
  for (int mode : {-1, 10, 28}) EXPECT_FALSE(r.SetMode(mode)) << mode;
  EXPECT_TRUE(r.SetMode(27));
  EXPECT_TRUE(r.SetMode(0));
  for (int type : {-1, 1, 3, 5, 14}) EXPECT_FALSE(r.SetDownconverter(type)) << type;
  // The loop ends on 13, which is the down-converter expected further down.
  for (int type : {0, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13}) EXPECT_TRUE(r.SetDownconverter(type)) << type;
  EXPECT_FALSE(r.SetPolarisation(2));
  EXPECT_FALSE(r.SetPolarisation(-1));
  EXPECT_TRUE(r.SetPolarisation(1));

  // A refused value leaves the last accepted one in place: mode 0, down-converter 13, polarisation
  // 1.
  int v = 0;
  ASSERT_TRUE(r.GetMode(&v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(r.GetDownconverter(&v));
  EXPECT_EQ(v, 13);
  ASSERT_TRUE(r.GetPolarisation(&v));
  EXPECT_EQ(v, 1);

  EXPECT_FALSE(r.GetMode(nullptr));
  EXPECT_FALSE(r.GetDownconverter(nullptr));
  EXPECT_FALSE(r.GetDownconverterFrequency(nullptr));
  EXPECT_FALSE(r.GetDownconverterFrequencyText(nullptr));
  EXPECT_FALSE(r.GetPolarisation(nullptr));
  EXPECT_FALSE(r.GetFrequency(nullptr));
  EXPECT_FALSE(r.GetSimulator(nullptr));
  EXPECT_FALSE(r.GetDataRatePreset(nullptr));
  EXPECT_FALSE(r.GetStatusText(nullptr));
  EXPECT_FALSE(r.GetFrequencyText(nullptr));
}

TEST(Receiver, GtiAppliesSettingsWithoutSignalDisplay) {
  auto settings = CreateReceiverSettings(6, 3);
  settings->m_nDataRatePreset = 2;
  settings->m_nDownconverter = 4;
  // Built in mode 0, so that the 3 read below can have come only from ApplySettings.
  auto r = CreateReceiver(6, settings.get(), 0);
  EXPECT_FALSE(r->SetSignalDisplay(0));
  EXPECT_FALSE(r->ApplySettings(3, nullptr, false));
  // The second pass finds nothing left to change; it still has to succeed and leave the same
  // values.
  for (bool onlyChanged : {false, true}) {
    ASSERT_TRUE(r->ApplySettings(3, settings.get(), onlyChanged));
    int v = 0;
    double mhz = 0;
    r->GetMode(&v);
    EXPECT_EQ(v, 3);
    r->GetDownconverter(&v);
    EXPECT_EQ(v, 4);
    r->GetFrequency(&mhz);
    EXPECT_EQ(mhz, 1685.7);
    r->GetDataRatePreset(&v);
    EXPECT_EQ(v, 2);
  }
  // Not driven over a serial line: connecting needs no port.
  EXPECT_TRUE(r->Connect(true));
  // With no port behind it, IsPortOpen simply follows Connect for this type.
  EXPECT_TRUE(r->IsPortOpen());
  EXPECT_TRUE(r->Connect(false));
  EXPECT_FALSE(r->IsPortOpen());
}

TEST(Receiver, BaseStatusText) {
  auto settings = CreateReceiverSettings(6);
  settings->m_nDownconverter = 9;
  auto r = CreateReceiver(6, settings.get(), 13);
  std::string text;
  // Type 6 gives its text without a Connect first, whereas type 9 without a port fails in the next
  // test. Down-converter 9 in mode 13 accounts for the 2115.000MHz in the last line.
  ASSERT_TRUE(r->GetStatusText(&text));
  EXPECT_EQ(text,
            "Receiver: GTI Electronics\r\nMode: DMSP\r\nFrequency: 1685.700MHz\r\n"
            "Downconverter: Quorum L/S-Band\r\nDownconverter offset: 2115.000MHz");
  // A frequency of 0 counts as not known and is not printed as 0.000MHz.
  r->SetFrequency(0);
  ASSERT_TRUE(r->GetFrequencyText(&text));
  EXPECT_EQ(text, "(unknown)");
}

TEST(Receiver, SerialTypeWithoutPortCannotConnect) {
  auto settings = CreateReceiverSettings(9);
  auto r = CreateReceiver(9, settings.get(), 3);
  EXPECT_FALSE(r->OpenPort());
  EXPECT_FALSE(r->Connect(true));
  EXPECT_FALSE(r->IsConnected());
  // Filled beforehand to show that a failed call empties the text and leaves nothing old behind.
  std::string text = "old";
  EXPECT_FALSE(r->GetStatusText(&text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(r->ApplySettings(3, settings.get(), false));

  // Until here the port name was empty; now there is a name but no such device, and Connect has to
  // fail for that reason too.
  r->SetPortName("/nonexistent/ttyUSB9");
  EXPECT_FALSE(r->Connect(true));
  EXPECT_FALSE(r->IsPortOpen());
}

TEST(Receiver, OnlyTheKzrDownconverterHasAPort) {
  CReceiverSimulator line(CReceiverSimulator::Protocol::LRD200B);
  ASSERT_TRUE(line.Start());
  auto settings = CreateReceiverSettings(6);
  settings->m_nDownconverter = 13;
  auto r = CreateReceiver(6, settings.get(), 3);
  // Type 6 needs no port for itself, so this failure comes from down-converter 13 alone.
  EXPECT_FALSE(r->Connect(true));  // no down-converter port named
  EXPECT_FALSE(r->IsDownconverterPortOpen());

  r->SetDownconverterPortName(line.GetSlavePath());
  ASSERT_TRUE(r->Connect(true));
  EXPECT_TRUE(r->IsDownconverterPortOpen());
  COXSerialCommFile other;
  // The receiver holds the down-converter port exclusively. The same open succeeds below, once
  // Connect(false) has released it.
  EXPECT_FALSE(other.Open(r->GetDownconverterPortConfig()));
  ASSERT_TRUE(r->Connect(false));
  EXPECT_FALSE(r->IsDownconverterPortOpen());
  EXPECT_TRUE(other.Open(r->GetDownconverterPortConfig()));
  other.Close();

  // Any other down-converter needs no port.
  ASSERT_TRUE(r->SetDownconverter(2));
  // With down-converter 2 the empty name does no harm, and IsDownconverterPortOpen answers true
  // although no port is behind it.
  r->SetDownconverterPortName("");
  EXPECT_TRUE(r->Connect(true));
  EXPECT_TRUE(r->IsDownconverterPortOpen());
}
