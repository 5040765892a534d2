#pragma once
// Shared by the macro processor tests: a macro over the synthesised frame,
// and waiting until a processor has worked through its queue.
#include <chrono>
#include <string>
#include <thread>

#include "ingest/Gvarmacros.h"

// The bound only keeps a broken processor from hanging the suite.
inline bool WaitIdle(CGvarmacros& m) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (m.IsThreadActive() || m.GetQueuedCount() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Lines 1-128 and pixels 1-600 of the frame at 300 x 64, channel 4.
inline GVAR_MACRO_RECORD Region(const std::string& name, bool enabled = true) {
  GVAR_MACRO_RECORD m;
  m.name = name;
  m.enabled = enabled;
  m.firstLine = 1;
  m.lastLine = 128;
  m.firstPixel = 1;
  m.lastPixel = 600;
  m.width = 300;
  m.height = 64;
  m.greyChannel = 4;
  m.redChannel = m.greenChannel = m.blueChannel = 1;
  return m;
}
