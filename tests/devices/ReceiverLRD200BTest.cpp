// The LRD-200B receiver through the real serial layer against a simulated
// receiver on a pseudo-terminal.
#include <gtest/gtest.h>

#include "devices/receivers/QuorumXRDReceiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "fuzz/ReceiverReplyFuzzInput.h"
#include "tests/devices/ReceiverOnPty.h"
#include "tests/support/FuzzFixtures.h"

using LRD200B = ReceiverOnPty<CQuorumLRD200BReceiver, CQuorumLRD200BReceiverSettings, CReceiverSimulator::Protocol::LRD200B>;

TEST(LRD200BReply, CompletenessAndPayload) {
  // A complete reply starts with an exclamation mark, ends in CR LF and has at least six
  // characters. The second character is the status, 1 for success and 0 for refusal, and the
  // payload runs from the sixth character up to the CR LF. So "!1abc12.5" gives "12.5", and "!1ab"
  // is whole but has no payload.
  struct Case {
    std::string reply;
    bool complete, success;
    std::string payload;
  } cases[] = {
      {"!1abc12.5\r\n", true, true, "12.5"},
      {"!0abc12.5\r\n", true, false, "12.5"},
      {"!1ab\r\n", true, true, ""},
      {"!1a\r\n", false, false, ""},
      {"?1abc12.5\r\n", false, false, ""},
      {"!1abc12.5\n\r", false, false, ""},
      {"", false, false, ""},
  };
  CQuorumLRD200BReceiverSettings s;
  CQuorumLRD200BReceiver r(&s, 3);
  for (const auto& c : cases) {
    EXPECT_EQ(CQuorumXRDReceiver::IsReplyComplete(c.reply), c.complete) << c.reply;
    // Success needs both a complete reply and status 1.
    EXPECT_EQ(r.ParseReply(c.reply), c.success) << c.reply;
    // A refused reply still leaves its payload to read, while an incomplete one leaves it empty.
    // The same receiver parses every case, so a payload carried over from the row before would
    // show.
    EXPECT_EQ(r.GetLastPayload(), c.payload) << c.reply;
  }
  ASSERT_TRUE(r.ParseReply("!1000A;;C\r\n"));
  std::string field;
  Commands fields;
  while (r.GetNextField(&field)) fields.push_back(field);
  // Two semicolons in a row give an empty field instead of being skipped, so later fields keep
  // their position.
  EXPECT_EQ(fields, (Commands{"A", "", "C"}));
  EXPECT_FALSE(r.GetNextField(&field));
}

TEST_F(LRD200B, IngestStartSendsTheSettingsInOrder) {
  // The first two commands come in the order used for switching the simulator off; input and power
  // are then sent again as settings. Setting the mode brings clock polarity, data polarity and
  // offset with it, and the frequency goes last.
  ExpectEverySettingApplied({"!dc_power:0\r", "!input:0\r", "!input:0\r", "!dc_power:0\r", "!mode:GVAR\r",
                             "!clock_polarity:1\r", "!data_polarity:1\r", "!offset:1553.500\r",
                             "!frequency:1691.000\r"},
                            {{"mode", "GVAR"},
                             {"frequency", "1691.000"},
                             {"offset", "1553.500"},
                             {"dc_power", "OFF"},
                             {"input", "0"}});

  // Already in that state: only queries go out.
  ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, true, 0));
  // With the third argument true, each setting is asked for first and sent only if the answer
  // differs.
  EXPECT_EQ(Take(), (Commands{"?input\r", "?dc_power\r", "?mode\r", "?offset\r", "?frequency\r"}));

  // A changed down-converter is noticed through the offset and sent alone.
  m_sim.SetValue("offset", "1565.000");
  // Each differing value is corrected right after its own query, so the offset is already right
  // when the frequency is asked for.
  m_sim.SetValue("frequency", "1694.100");
  ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, true, 0));
  EXPECT_EQ(Take(), (Commands{"?input\r", "?dc_power\r", "?mode\r", "?offset\r", "!offset:1553.500\r",
                              "?frequency\r", "!frequency:1691.000\r"}));
}

// The helper first puts the terminal at 38400 baud with two stop bits and flow control, so a
// correct line afterwards can only come from opening the receiver's port.
TEST_F(LRD200B, IngestStartSetsTheLine) { ExpectApplyingSetsTheLine(); }

TEST_F(LRD200B, RefusedSettingFailsButTheRestIsSent) {
  m_settings.m_nDataRatePreset = 3;
  // Matches by the start of the command, so this refuses "!mode:GVAR".
  m_sim.Refuse("!mode");
  EXPECT_FALSE(m_receiver->ApplySettings(3, &m_settings, false, 0));
  // Once the mode is refused, the two polarities and the offset that follow from it are left out.
  // The frequency does not depend on it and still goes out, but the whole call reports failure.
  EXPECT_EQ(Take(), (Commands{"!dc_power:0\r", "!input:0\r", "!input:0\r", "!dc_power:0\r", "!mode:GVAR\r",
                              "!frequency:1691.000\r"}));
  int preset = -1;
  ASSERT_TRUE(m_receiver->GetDataRatePreset(&preset));
  EXPECT_EQ(preset, 0);  // stored only after full success
  ExpectPortReleased();
}

TEST_F(LRD200B, ModesAndTheElectroCode) {
  ExpectElectroModeFollowsTheLastSet("!mode:MSLR\r");
  int mode = -1;
  // The trailing blank must be ignored for the name to be recognised.
  m_sim.SetValue("mode", "FY3C ");
  ASSERT_TRUE(m_receiver->GetMode(&mode));
  EXPECT_EQ(mode, 26);
  m_sim.SetValue("mode", "ZZZZ");
  // The query itself was answered, so the call succeeds; -1 says that the name is not a known
  // mode. Callers have to check both.
  ASSERT_TRUE(m_receiver->GetMode(&mode));
  EXPECT_EQ(mode, -1);

  // The qualified call runs the base class version instead of the receiver's own, giving the
  // helpers below a known stored mode to compare with.
  ASSERT_TRUE(m_receiver->CReceiver::SetMode(3));
  ExpectModesRefusedUnsent({2, 9, 10, 11, 17, 19, 28});
  // Mode 27 does have a code, so unlike the modes above it is sent and the receiver turns it down.
  // No polarity or offset follows a refused mode.
  ExpectRefusedModeNotStored("!mode", 27, "!mode:GRHR\r");
}

TEST_F(LRD200B, SimulatorRestoresWhatTheSettingsApplied) {
  // The input is switched before the power comes on, and the power goes off before the input is
  // set back. Both return to what the settings applied, input 1 and power off, not to what the
  // receiver held at the start.
  ExpectSimulatorRestoresSettings({"!input:1\r", "!dc_power:1\r"}, {"!dc_power:0\r", "!input:1\r"},
                                  {{"input", "1"}, {"dc_power", "OFF"}}, "!dc_power");
}

TEST_F(LRD200B, StatusTextQueriesEverything) {
  std::string text;
  ASSERT_TRUE(m_receiver->GetStatusText(&text, 3));
  // Several queries may feed one line of the text: the three rssi values share the signal line and
  // the two lock states share the synthesiser line. The down-converter's name and the polarisation
  // have no query of their own.
  EXPECT_EQ(Take(), (Commands{"?product_info\r", "?mode_list\r", "?mode\r", "?frequency\r", "?offset\r", "?input\r",
                              "?attenuator\r", "?dc_power\r", "?clock_polarity\r", "?data_polarity\r", "?rssi_dbm\r",
                              "?rssi_volts\r", "?rssi_count\r", "?demod_status\r", "?rf_lo_lk\r", "?if_lo_lk\r",
                              "?dc_current\r", "?demod_status_bits\r", "?demod_state\r", "?rx_ebno\r", "?rx_ber\r",
                              "?demod_rev\r"}));
  // Compared as a whole, so the order of the lines counts, and so does the missing line break
  // after the last one.
  EXPECT_EQ(text,
            "Receiver: Quorum LRD-200B\r\nPart number: LRD-200B-01\r\nSerial number: S/N 40213\r\n"
            "Firmware revision: 2.07\r\nSupported modes: HRPT, CHRPT, GVAR, MSG LRIT, GOES HRIT\r\n"
            "Mode: HRPT\r\nFrequency: 1698.000MHz\r\nDownconverter: Quorum 1691-137.5MHz\r\n"
            "Downconverter offset: 1565.000MHz\r\nRF input: 1\r\nInput attenuator value: 6\r\n"
            "Downconverter power: On\r\nClock polarity: 180\u00B0\r\nData polarity: Invert\r\n"
            "Signal: -61.2dBm, 1.234V, 812\r\nDemodulator status: Frames detected\r\n"
            "LO synthesiser status: RF Locked, IF Unlocked\r\nDownconverter current: Over current\r\n"
            "Demodulator status bits: Carrier locked, Symbol locked, Viterbi unlocked, Frame synced\r\n"
            "Demodulator internal state: 0x1A2F\r\nReceived signal: 7.3dBm\r\n"
            "Bit error rate: 0.0000012345\r\nDemodulator revision: DM 1.4;b\r\n"
            "Polarisation: Left-hand circular");
  ExpectPortReleased();

  // Other answers.
  ExpectStatusLines({{"clock_polarity", "0"},
                     {"data_polarity", "NORMAL"},
                     {"dc_power", "off"},
                     {"demod_status", "LK"},
                     {"dc_current", "OK"},
                     {"input", "7"},
                     {"frequency", "0"}},
                    {"Clock polarity: 0\u00B0\r\n", "Data polarity: Normal\r\n", "Downconverter power: Off\r\n",
                     "Demodulator status: Carrier locked\r\n", "Downconverter current: OK\r\n",
                     "RF input: (unknown)\r\n", "Frequency: (unknown)\r\n"});
}

TEST_F(LRD200B, GarbledOrRefusedQueryEmptiesTheStatusText) {
  struct Case {
    const char* command;
    const char* reply;  // null: refuse; empty: no answer within the command's time-out
  } cases[] = {{"?rssi_dbm", "!1000loud\r\n"}, {"?demod_state", "!1000xyz\r\n"}, {"?product_info", "!1000a;b\r\n"},
               {"?demod_status_bits", "!1000C;S;V\r\n"}, {"?rx_ber", nullptr}, {"?rssi_count", ""}};
  for (const auto& c : cases) {
    // Without this, a fault from an earlier round would stay in force and could stop the status
    // text before it reached the query under test.
    m_sim.ClearBehaviour();
    if (c.reply)
      m_sim.Answer(c.command, c.reply);
    else
      m_sim.Refuse(c.command);
    // Starts non-empty to show that a failure clears the text instead of leaving the old or a
    // half-built one.
    std::string text = "old";
    EXPECT_FALSE(m_receiver->GetStatusText(&text)) << c.command;
    EXPECT_EQ(text, "");
    // Nothing is asked after the failing query.
    Commands sent = Take();
    // Guards the call to back below, which is undefined on an empty list.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), std::string(c.command) + "\r");
    ExpectPortReleased();
  }
  double mhz = 5;
  m_sim.Answer("?frequency", "!1abc12.5\r\n");
  ASSERT_TRUE(m_receiver->GetFrequency(&mhz));
  EXPECT_EQ(mhz, 12.5);
  m_sim.ClearBehaviour();
  // The payload is still a readable number, but status 0 has to make the query fail all the same.
  m_sim.Answer("?frequency", "!0abc12.5\r\n");
  EXPECT_FALSE(m_receiver->GetFrequency(&mhz));
  EXPECT_EQ(mhz, 12.5);
}

TEST_F(LRD200B, ShortSilentAndLateReplies) {
  std::string payload = "old";
  // Five characters never make a reply.
  m_sim.Answer("?mode", "!1a\r\n");
  // The line ends properly but is one character short of the smallest reply, so the reader goes on
  // waiting until the limit of 100 runs out.
  EXPECT_FALSE(m_receiver->SendCommand("?mode\r", 0, &payload, 100));
  EXPECT_EQ(payload, "");
  m_sim.ClearBehaviour();
  m_sim.StaySilent("?frequency");
  EXPECT_FALSE(m_receiver->SendCommand("?frequency\r", 0, &payload, 100));
  ExpectPortReleased();

  m_sim.ClearBehaviour();
  m_sim.SetReplyDelay(50);
  // No limit is given, so the default one applies, and it must be longer than the delay of 50.
  EXPECT_TRUE(m_receiver->SendCommand("?mode\r", 0, &payload));
  EXPECT_EQ(payload, "HRPT");
}

TEST_F(LRD200B, PortHeldElsewhereFailsWithoutSending) {
  COXSerialCommConfig config;
  config.m_nPortId = COXSerialCommConfig::namedByDevice;
  config.m_sDeviceName = m_sim.GetSlavePath();
  COXSerialCommFile holder;
  // An open port is exclusive: while this one holds it, the receiver's own attempts to open it
  // fail.
  ASSERT_TRUE(holder.Open(config));
  double mhz = 0;
  EXPECT_FALSE(m_receiver->GetFrequency(&mhz, 2));
  EXPECT_FALSE(m_receiver->ApplySettings(3, &m_settings, false, 0));
  EXPECT_FALSE(m_receiver->IsConnected());
  holder.Close();
  EXPECT_TRUE(m_sim.GetCommands().empty());
  // The same call works once the holder has closed, so the earlier failures left nothing behind
  // that blocks the receiver.
  EXPECT_TRUE(m_receiver->GetFrequency(&mhz, 2));
}

TEST_F(LRD200B, ConnectedReceiverKeepsItsPort) {
  ASSERT_TRUE(m_receiver->Connect(true));
  // An unconnected receiver opens and releases the port around its work; a connected one must
  // leave it open here, until Connect(false).
  ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, false, 0));
  EXPECT_TRUE(m_receiver->IsConnected());
  EXPECT_TRUE(m_receiver->IsPortOpen());
  int mode = 0;
  EXPECT_TRUE(m_receiver->GetMode(&mode));
  EXPECT_EQ(mode, 3);
  ASSERT_TRUE(m_receiver->Connect(false));
  ExpectPortReleased();
}

TEST_F(LRD200B, ReplyAfterItsTimeOutIsNotTakenForTheNext) {
  std::string payload;
  // The command gives up after 50 while the helper delays the reply by 300. The late mode reply
  // then sits in the open port and must be discarded before the frequency is asked for.
  ExpectLateReplyDropped([&] { return m_receiver->SendCommand("?mode\r", 0, &payload, 50); });
}

// A single read may return no more than the leading exclamation mark, so the reader has to collect
// until CR LF.
TEST_F(LRD200B, RepliesArrivingByteByByte) { ExpectStatusWhenRepliesTrickle(); }

TEST_F(LRD200B, NumbersStayInTheCLocale) {
  // Numbers go out with three decimals, 1694.1 as "1694.100". Under the German locale plain printf
  // would write a comma, and plain parsing would stop at the point in the replies.
  ExpectNumbersInTheCLocale({"!frequency:1694.100\r", "!offset:1553.500\r"},
                            {"Frequency: 1694.100MHz\r\n", "Downconverter offset: 1553.500MHz\r\n",
                             "Signal: -61.2dBm, 1.234V, 812\r\n", "Bit error rate: 0.0000012345\r\n"});
}

// Replies that once troubled the reply reader, replayed as the fuzz target
// runs them; the sanitizer build catches a bad access.
TEST(LRD200BReply, EveryKeptReplyReadsCleanly) {
  const auto inputs = KeptFuzzInputs("receiver_reply");
  // If no inputs were found, the loop below would do nothing and the test would pass without
  // having checked a reply.
  EXPECT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs) EXPECT_TRUE(ReadReceiverReplyBytes(bytes.data(), bytes.size())) << name;
}
