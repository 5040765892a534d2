#pragma once
// A Quorum receiver whose port is a simulated receiver on a pseudo-terminal.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/serial/SerialComm.h"
#include "tools/receiversim/ReceiverSimulator.h"

using Commands = std::vector<std::string>;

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

  CReceiverSimulator m_sim{protocol};
  Settings m_settings;
  std::unique_ptr<Receiver> m_receiver;
};
