// The MetCom receiver through the real serial layer against a simulated
// receiver on a pseudo-terminal.
#include <gtest/gtest.h>

#include "devices/receivers/QuorumMetComReceiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "tests/devices/ReceiverOnPty.h"

using MetCom = ReceiverOnPty<CQuorumMetComReceiver, CQuorumMetComReceiverSettings, CReceiverSimulator::Protocol::MetCom>;

TEST_F(MetCom, IngestStartSendsTheSettingsInOrder) {
  ExpectEverySettingApplied({"bp0\r", "bi0\r", "bi0\r", "bp0\r", "br2\r", "bm0\r", "bc1\r", "bd1\r", "bo1553.500\r",
                             "bf1691.000\r"},
                            {{"sm", "GVAR"}, {"sf", "1691.000"}, {"so", "1553.500"}});

  // Already in that state: queries, and the signal display that is always set.
  ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, true, 0));
  // The br2 command has no query before it, so it goes out on every call, even when nothing has
  // changed.
  EXPECT_EQ(Take(), (Commands{"bsi\r", "bsp\r", "br2\r", "bsm\r", "bso\r", "bsf\r"}));

  m_sim.SetValue("sm", "HRPT");
  ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, true, 0));
  // A differing mode sends its clock edge, data sense and offset along with it. The offset query
  // that follows already finds 1553.500, so the offset is not sent a second time.
  EXPECT_EQ(Take(), (Commands{"bsi\r", "bsp\r", "br2\r", "bsm\r", "bm0\r", "bc1\r", "bd1\r", "bo1553.500\r",
                              "bso\r", "bsf\r"}));
}

TEST_F(MetCom, IngestStartSetsTheLine) { ExpectApplyingSetsTheLine(); }

TEST_F(MetCom, RefusalsWithAndWithoutCr) {
  // A refusal is the letter x, with or without a CR. The reader must recognise the bare letter
  // too, since no line end will follow it.
  for (bool withCr : {false, true}) {
    m_sim.ClearBehaviour();
    m_sim.SetRefusalWithCr(withCr);
    m_sim.Refuse("bf");
    EXPECT_FALSE(m_receiver->SetFrequency(1691.0)) << withCr;
    EXPECT_FALSE(m_receiver->ApplySettings(3, &m_settings, false, 0)) << withCr;
    // This is the first query of the status text, so the text fails at once and has to come back
    // empty.
    m_sim.Refuse("b?t");
    std::string text = "old";
    EXPECT_FALSE(m_receiver->GetStatusText(&text)) << withCr;
    EXPECT_EQ(text, "");
    std::string reply;
    // SendCommand puts the leading b in front itself: "f1.000" goes out as "bf1.000" and meets the
    // refusal set for "bf". The raw reply is handed back even though the call fails.
    EXPECT_FALSE(m_receiver->SendCommand("f1.000\r", 0, &reply, false)) << withCr;
    EXPECT_EQ(reply, withCr ? "x\r" : "x");
  }
  ExpectPortReleased();
}

TEST_F(MetCom, ModesAndTheElectroLetter) {
  ASSERT_TRUE(m_receiver->SetMode(3));
  // One mode change is four commands, because the clock edge, the data sense and the offset depend
  // on the mode.
  EXPECT_EQ(Take(), (Commands{"bm0\r", "bc1\r", "bd1\r", "bo1553.500\r"}));
  ExpectElectroModeFollowsTheLastSet("bm7\r");
  EXPECT_EQ(m_receiver->ModeFromCharacter('z'), -1);
  // Blanks around the name are ignored. Mode 27 is the one sent as the letter f below.
  EXPECT_EQ(m_receiver->ModeFromName(" GRHR "), 27);
  // Not the same list as for the LRD-200B: modes 18 and 26 have no code here.
  ExpectModesRefusedUnsent({2, 9, 10, 11, 17, 18, 26, 28});
  ExpectRefusedModeNotStored("bm", 27, "bmf\r");
}

TEST_F(MetCom, SimulatorRestoresWhatTheSettingsApplied) {
  // Refusing "bp" lets the input command through and fails the power command after it, which must
  // leave the simulator marked as off.
  ExpectSimulatorRestoresSettings({"bi1\r", "bp1\r"}, {"bp0\r", "bi1\r"}, {{"si", "1"}, {"sp", "0"}}, "bp");
}

TEST_F(MetCom, StatusTextQueriesEverything) {
  std::string text;
  ASSERT_TRUE(m_receiver->GetStatusText(&text, 3));
  EXPECT_EQ(Take(), (Commands{"b?t\r", "b?r\r", "b?m\r", "bsm\r", "bsf\r", "bso\r", "bsi\r", "bsp\r", "bsc\r",
                              "bsd\r", "bss\r", "bsv\r", "bsl\r"}));
  EXPECT_EQ(text,
            "Receiver: Quorum MetCom/LRD-100 (METCOM 4)\r\nFirmware version: 3.2a\r\n"
            "Supported modes: GVAR, MSG LRIT, HRPT\r\nMode: HRPT\r\nFrequency: 1698.000MHz\r\n"
            "Downconverter: Quorum 1691-137.5MHz\r\nDownconverter offset: 1565.000MHz\r\nRF input: 1\r\n"
            "Downconverter power: Input 0 on, input 1 on\r\nData change edge: Falling\r\n"
            "Data true state: Negative\r\nSignal: -70.0dBm, 0.812V\r\nDemodulator status: Viterbi synchronised\r\n"
            "Polarisation: Left-hand circular");
  ExpectPortReleased();

  // In the mode list the text after the first character may be missing, as with 0, and an unknown
  // character such as z is left out of the status line. Power value 2 stands for input 1 alone.
  ExpectStatusLines({{"?m", "0\r7 MSLR\rz\r"}, {"sl", "LK"}, {"sc", "1"}, {"sp", "2"}},
                    {"Supported modes: GVAR, MSG LRIT\r\n", "Demodulator status: Locked\r\n",
                     "Data change edge: Rising\r\n", "Downconverter power: Input 0 off, input 1 on\r\n"});
}

TEST_F(MetCom, GarbledShortSilentAndLateReplies) {
  std::string text = "old";
  m_sim.Answer("bsi", "?\r");
  EXPECT_FALSE(m_receiver->GetStatusText(&text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(Take().back(), "bsi\r");
  m_sim.ClearBehaviour();
  // A comma makes the whole reply invalid. Reading as far as the comma would give a believable
  // 1691, so the call fails and the caller's 7 stays untouched.
  m_sim.Answer("bsf", "1691,000\r");
  double mhz = 7;
  EXPECT_FALSE(m_receiver->GetFrequency(&mhz));
  EXPECT_EQ(mhz, 7);

  // A line without its CR, and no answer at all, run into the time-out.
  std::string reply;
  m_sim.ClearBehaviour();
  m_sim.Answer("bsf", "1691.000");
  // The number is complete, but without its CR the reader cannot know that and waits until the
  // limit of 100.
  EXPECT_FALSE(m_receiver->SendCommand("sf\r", 0, &reply, false, 100));
  m_sim.ClearBehaviour();
  m_sim.StaySilent("bm");
  EXPECT_FALSE(m_receiver->SendCommand("m0\r", 0, &reply, false, 100));
  ExpectPortReleased();

  m_sim.ClearBehaviour();
  m_sim.SetReplyDelay(50);
  // The fourth argument is true for replies of several lines, where a CR does not end the reply.
  // With false, as for "sf" below, the first CR does.
  EXPECT_TRUE(m_receiver->SendCommand("?m\r", 0, &reply, true));
  EXPECT_EQ(reply, "0 GVAR\r7 MSLR\r3 HRPT\rz future\r");
  EXPECT_TRUE(m_receiver->SendCommand("sf\r", 0, &reply, false));
  EXPECT_EQ(reply, "1698.000\r");
}

TEST_F(MetCom, ReplyAfterItsTimeOutIsNotTakenForTheNext) {
  std::string reply;
  // Gives up after 50, well before the delayed reply arrives, so the next query must not read the
  // mode as its frequency.
  ExpectLateReplyDropped([&] { return m_receiver->SendCommand("sm\r", 0, &reply, false, 50); });
}

TEST_F(MetCom, RepliesArrivingPieceByPiece) {
  ExpectStatusWhenRepliesTrickle();

  // The mode list is whole once its lines stop coming, not at a CR that
  // happens to end what has arrived so far.
  m_sim.SetValue("?m", "3\r5\r0\r7\r6\r8\r9\ra\rf\r");
  m_sim.SetReplyPacing(5, true);
  std::string reply;
  ASSERT_TRUE(m_receiver->SendCommand("?m\r", 0, &reply, true));
  // Stopping at the first CR would have returned just "3\r" out of nine lines, and the rest would
  // have been left in the port.
  EXPECT_EQ(reply, "3\r5\r0\r7\r6\r8\r9\ra\rf\r");
}

TEST_F(MetCom, NumbersStayInTheCLocale) {
  // The signal line is checked as well, because its numbers are read from replies and then written
  // out again, and a comma could slip in at either step.
  ExpectNumbersInTheCLocale({"bf1694.100\r", "bo1553.500\r"}, {"Frequency: 1694.100MHz\r\n",
                                                              "Downconverter offset: 1553.500MHz\r\n",
                                                              "Signal: -70.0dBm, 0.812V\r\n"});
}
