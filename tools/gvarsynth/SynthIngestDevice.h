#pragma once
// An ingest device for tests: bytes fed by the test land in a real double
// buffer, as a USB reader thread would write them, and the consumer gets them
// through GetNextBuffer. Each step can be made to fail on demand.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "devices/IngestDevice.h"

class CSynthIngestDevice : public CIngestDevice {
 public:
  CSynthIngestDevice() : CIngestDevice(1) {}
  ~CSynthIngestDevice() override;

  bool AllocateBuffers(int size) override;
  bool FreeBuffers() override;
  bool Open(const std::string& devicePath) override;
  bool Close() override;
  bool IsOpen() override { return m_open; }
  bool Start() override;
  bool Stop() override;
  bool GetNextBuffer(void** data, int* length, bool* overflow) override;

  // Writes into the half being filled, as the reader thread does; false while
  // the device is not started.
  bool Feed(const void* data, std::size_t length);
  // Waits until the device is started (true) or the time-out passes.
  bool WaitStarted(int timeoutMs);

  std::atomic<bool> failAllocate{false}, failOpen{false}, failStart{false}, failReads{false};
  std::atomic<int> opens{0}, closes{0}, reads{0};
  std::string DevicePath();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::unique_ptr<CPingPongBuffer> m_buffer;
  std::string m_path;
  std::atomic<bool> m_open{false};
  bool m_started = false;
};
