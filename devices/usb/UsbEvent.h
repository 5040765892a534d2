#pragma once
// A Windows-style event for the overlapped transfers: set by whoever
// completes the transfer, waited on by the reader thread.
#include <condition_variable>
#include <mutex>

class CUsbEvent {
 public:
  explicit CUsbEvent(bool manualReset) : m_manualReset(manualReset) {}
  CUsbEvent(const CUsbEvent&) = delete;
  CUsbEvent& operator=(const CUsbEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet();
  // True when the event was set within the time (an auto-reset event is
  // then cleared again).
  bool Wait(unsigned timeoutMs);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
  bool m_manualReset;
};
