#pragma once
// A Quorum receiver whose port is a simulated receiver on a pseudo-terminal,
// and stty reading back a terminal's line settings.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devices/receivers/Receiver.h"
#include "devices/serial/SerialComm.h"
#include "tests/devices/ReceiverCommaLocale.h"
#include "tools/receiversim/ReceiverSimulator.h"

using Commands = std::vector<std::string>;

// What "stty -a -F path" prints, with a blank in front.
inline std::string Stty(const std::string& path) {
  std::string out;
  FILE* p = ::popen(("stty -a -F " + path + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return " " + out;
}

// Whether stty's output holds word as a setting of its own.
inline bool SttyHas(const std::string& stty, const std::string& word) {
  for (char before : {' ', '\n'})
    for (const char* after : {" ", ";", "\n"})
      if (stty.find(before + word + after) != std::string::npos) return true;
  return false;
}

// Leaves the terminal at settings no receiver uses, so that what a port
// applies afterwards shows.
inline bool ScrambleLine(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  bool ok = ::tcgetattr(fd, &t) == 0;
  t.c_cflag |= CSTOPB | CRTSCTS;
  t.c_iflag |= IXON | IXOFF | ICRNL;
  t.c_lflag |= ICANON | ECHO;
  ok = ok && cfsetspeed(&t, B38400) == 0 && ::tcsetattr(fd, TCSANOW, &t) == 0;
  ::close(fd);
  return ok;
}

// Each of lines stands somewhere in text.
inline void ExpectLinesIn(const std::string& text, std::initializer_list<const char*> lines) {
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

template <class Receiver, class Settings, CReceiverSimulator::Protocol protocol>
class ReceiverOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_sim.Start());
    m_settings.m_sPort = m_sim.GetSlavePath();
    m_settings.m_dFrequency = 1691.0;
    m_receiver = std::make_unique<Receiver>(&m_settings, 0);
  }
  // The commands received since the last call.
  Commands Take() {
    Commands c = m_sim.GetCommands();
    m_sim.ClearCommands();
    return c;
  }
  // The receiver left no port open behind it.
  void ExpectPortReleased() {
    EXPECT_FALSE(m_receiver->IsPortOpen());
    COXSerialCommConfig config;
    config.m_nPortId = COXSerialCommConfig::namedByDevice;
    config.m_sDeviceName = m_sim.GetSlavePath();
    COXSerialCommFile other;
    EXPECT_TRUE(other.Open(config));
  }

  // The simulated receiver holds each key at its value.
  void ExpectValues(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [key, value] : values) EXPECT_EQ(m_sim.GetValue(key), value) << key;
  }

  // With the simulated receiver answering values, the status text shows
  // each of lines.
  void ExpectStatusLines(std::initializer_list<std::pair<const char*, const char*>> values,
                         std::initializer_list<const char*> lines) {
    for (const auto& [key, value] : values) m_sim.SetValue(key, value);
    std::string text;
    ASSERT_TRUE(m_receiver->GetStatusText(&text));
    ExpectLinesIn(text, lines);
  }

  // Applying every setting for GVAR sends transcript, leaves values at the
  // simulated receiver and releases the port.
  void ExpectEverySettingApplied(const Commands& transcript,
                                 std::initializer_list<std::pair<const char*, const char*>> values) {
    ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, false, 0));
    EXPECT_EQ(Take(), transcript);
    ExpectValues(values);
    EXPECT_FALSE(m_receiver->IsConnected());
    ExpectPortReleased();
  }

  // Applying the settings sets the line, whatever it was left at.
  void ExpectApplyingSetsTheLine() {
    ASSERT_TRUE(ScrambleLine(m_sim.GetSlavePath()));
    ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, false, 0));
    ExpectQuorumLine();
  }

  // The receiver's port runs at 9600 baud, 8 data bits, no parity, one stop
  // bit, no flow control, raw.
  void ExpectQuorumLine() {
    const std::string stty = Stty(m_sim.GetSlavePath());
    EXPECT_NE(stty.find("speed 9600 baud"), std::string::npos) << stty;
    for (const char* w : {"cs8", "-parenb", "-cstopb", "-crtscts", "-ixon", "-ixoff", "-icanon", "-echo", "-icrnl"})
      EXPECT_TRUE(SttyHas(stty, w)) << w << " in" << stty;
  }

  // On a connected receiver the port stays open between commands: a reply
  // that comes after its command gave up must not answer the next one.
  template <class SendGivingUpEarly>
  void ExpectLateReplyDropped(SendGivingUpEarly send) {
    ASSERT_TRUE(m_receiver->Connect(true));
    m_sim.SetReplyDelay(300);
    EXPECT_FALSE(send());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the late reply is in by now
    m_sim.ClearBehaviour();
    double mhz = 0;
    EXPECT_TRUE(m_receiver->GetFrequency(&mhz));
    EXPECT_EQ(mhz, 1698.0);
    m_receiver->Connect(false);
  }

  // Replies trickling in byte by byte give the same status text.
  void ExpectStatusWhenRepliesTrickle() {
    std::string fast, slow;
    ASSERT_TRUE(m_receiver->GetStatusText(&fast));
    m_sim.SetReplyPacing(1);
    ASSERT_TRUE(m_receiver->GetStatusText(&slow));
    EXPECT_EQ(slow, fast);
  }

  // The Electro mode is set with the MSG LRIT code (sent as electroCommand),
  // read back as Electro while it is set, kept by the status text's reading
  // of the mode list, and given up when MSG LRIT is set.
  void ExpectElectroModeFollowsTheLastSet(const std::string& electroCommand) {
    int mode = -1;
    ASSERT_TRUE(m_receiver->SetMode(16));
    EXPECT_EQ(Take().front(), electroCommand);
    ASSERT_TRUE(m_receiver->GetMode(&mode));
    EXPECT_EQ(mode, 16);
    std::string text;
    ASSERT_TRUE(m_receiver->GetStatusText(&text));
    EXPECT_NE(text.find("\r\nMode: Electro LRIT\r\n"), std::string::npos) << text;
    ASSERT_TRUE(m_receiver->SetMode(4));
    Take();
    ASSERT_TRUE(m_receiver->GetMode(&mode));
    EXPECT_EQ(mode, 4);
  }

  // Modes the receiver has no code for are refused before anything is sent
  // or stored.
  void ExpectModesRefusedUnsent(std::initializer_list<int> modes) {
    int kept = -1, mode = -1;
    ASSERT_TRUE(m_receiver->CReceiver::GetMode(&kept));
    Take();
    for (int bad : modes) {
      EXPECT_FALSE(m_receiver->SetMode(bad)) << bad;
      ASSERT_TRUE(m_receiver->CReceiver::GetMode(&mode));
      EXPECT_EQ(mode, kept) << bad;
    }
    EXPECT_TRUE(Take().empty());
  }

  // A mode the receiver refuses (its command starts with refused) is not
  // stored either.
  void ExpectRefusedModeNotStored(const char* refused, int mode, const std::string& sent) {
    int kept = -1, now = -1;
    ASSERT_TRUE(m_receiver->CReceiver::GetMode(&kept));
    m_sim.Refuse(refused);
    EXPECT_FALSE(m_receiver->SetMode(mode));
    EXPECT_EQ(Take(), Commands{sent});
    ASSERT_TRUE(m_receiver->CReceiver::GetMode(&now));
    EXPECT_EQ(now, kept);
  }

  // The simulator borrows the RF input and the down-converter power and
  // gives back what the settings applied (RF input 1, power off), leaving
  // values at the simulated receiver; a refused power command fails the
  // switch and keeps the simulator off.
  void ExpectSimulatorRestoresSettings(const Commands& on, const Commands& off,
                                       std::initializer_list<std::pair<const char*, const char*>> values,
                                       const char* powerCommand) {
    m_settings.m_nRFInput = 1;
    m_settings.m_nDownconverterPower = 0;
    ASSERT_TRUE(m_receiver->ApplySettings(3, &m_settings, false, 0));
    Take();
    ASSERT_TRUE(m_receiver->SetSimulator(1));
    EXPECT_EQ(Take(), on);
    ASSERT_TRUE(m_receiver->SetSimulator(0));
    EXPECT_EQ(Take(), off);
    ExpectValues(values);

    m_sim.Refuse(powerCommand);
    EXPECT_FALSE(m_receiver->SetSimulator(1));
    int simulator = -1;
    ASSERT_TRUE(m_receiver->GetSimulator(&simulator));
    EXPECT_EQ(simulator, 0);
  }

  // Under a comma-decimal locale numbers still go out and come back with a
  // point.
  void ExpectNumbersInTheCLocale(const Commands& sent, std::initializer_list<const char*> statusLines) {
    CommaLocale locale;
    if (!locale.ok()) GTEST_SKIP() << "no German locale can be built here";
    ASSERT_TRUE(m_receiver->SetFrequency(1694.1));
    ASSERT_TRUE(m_receiver->SetOffset(1553.5));
    EXPECT_EQ(Take(), sent);
    std::string text;
    ASSERT_TRUE(m_receiver->GetStatusText(&text));
    ExpectLinesIn(text, statusLines);
  }

  CReceiverSimulator m_sim{protocol};
  Settings m_settings;
  std::unique_ptr<Receiver> m_receiver;
};
