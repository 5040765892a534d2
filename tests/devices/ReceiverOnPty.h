#pragma once
// A Quorum receiver whose port is a simulated receiver on a pseudo-terminal,
// and stty reading back a terminal's line settings.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/serial/SerialComm.h"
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

  CReceiverSimulator m_sim{protocol};
  Settings m_settings;
  std::unique_ptr<Receiver> m_receiver;
};
