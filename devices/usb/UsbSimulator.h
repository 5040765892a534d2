#pragma once
// An in-process stand-in for the USB GVAR interface and its driver. It
// answers every control operation and records it, reports any driver
// version and status byte, and while its stream is on cuts a byte source
// into isochronous packets, at the GVAR rate or as fast as the reader takes
// them. It can inject bad packets, failed and cancelled transfers and a
// surprise removal.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/usb/UsbBackend.h"
#include "devices/usb/UsbTypes.h"

// The GVAR bit rate the simulator paces its stream at.
inline constexpr double kGvarBitRate = 2111360.0;

class IUsbByteSource {
 public:
  virtual ~IUsbByteSource() = default;
  // Up to max bytes; 0 at the end of the source.
  virtual std::size_t Read(BYTE* data, std::size_t max) = 0;
};

class CUsbMemorySource : public IUsbByteSource {
 public:
  explicit CUsbMemorySource(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}
  std::size_t Read(BYTE* data, std::size_t max) override;

 private:
  std::vector<BYTE> m_bytes;
  std::size_t m_position = 0;
};

// A level 0 file (or any file), read as it is streamed.
class CUsbFileSource : public IUsbByteSource {
 public:
  explicit CUsbFileSource(const std::string& path);
  ~CUsbFileSource() override;
  bool IsOpen() const { return m_file != nullptr; }
  std::size_t Read(BYTE* data, std::size_t max) override;

 private:
  std::FILE* m_file = nullptr;
};

// One control operation as the driver saw it; handle 0 with code 0 marks an
// open or a close of a handle (see Describe).
struct UsbSimControl {
  int handle = 0;
  DWORD code = 0;
  std::vector<BYTE> input;
  DWORD outputSize = 0;
  DWORD status = 0;
  std::string event;  // "Open" or "Close" for handle events, else empty
  // "#1 GetDriverInfo", "#2 Bind 0x81", "#1 VendorRequestOut 1 value 1", ...
  std::string Describe() const;
};

// A read waiting in the driver: its handle, its size and the layout its
// isochronous header asks for.
struct UsbSimRead {
  int handle = 0;
  DWORD bytes = 0;
  TUsbIsoHeader header{};
  std::vector<DWORD> offsets;
};

class CUsbSimDevice {
 public:
  CUsbSimDevice();
  ~CUsbSimDevice();
  CUsbSimDevice(const CUsbSimDevice&) = delete;
  CUsbSimDevice& operator=(const CUsbSimDevice&) = delete;

  // Set-up.
  void SetDriverVersion(WORD apiVersion);
  void SetStatusByte(BYTE status);
  void FailControl(DWORD code, DWORD status);  // until cleared
  void ClearControlFailures();
  void SetSource(std::unique_ptr<IUsbByteSource> source);
  // Paced at the GVAR rate; a speed-up above 1 runs the box's clock that
  // many times faster (the rate becomes a multiple of the GVAR rate).
  void SetPaced(bool paced, double speedUp = 1.0);
  // Faults, counted in data transfers: transfers that carry source bytes,
  // numbered from 0 since the device was made.
  void InjectBadPacket(std::uint64_t transfer, DWORD packet);
  void InjectFailedTransfers(std::uint64_t first, std::uint64_t count, DWORD status = USB_ERROR_GEN_FAILURE);
  void InjectCancellation(std::uint64_t transfer);
  void InjectRemoval(std::uint64_t transfer);
  void Remove();  // surprise removal, now
  // A driver that has stopped answering: reads never complete and aborts
  // are ignored, until cleared.
  void SetHung(bool hung);

  // What happened.
  std::vector<UsbSimControl> Controls() const;
  std::vector<std::string> ControlLog() const;  // Describe of each
  void ClearControls();
  bool IsStreaming() const;
  bool IsConfigured() const;
  bool IsRemoved() const;
  int OpenHandles() const;
  std::uint64_t BytesDelivered() const;  // source bytes put in transfers, also dropped ones
  std::uint64_t DataTransfers() const;
  std::vector<UsbSimRead> QueuedReads() const;  // submitted and not yet completed, oldest first
  // Ranges of source bytes (offset, length) that went into bad packets or
  // failed transfers.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> DroppedRanges() const;
  // Waits until the source is used up and every transfer carrying its bytes
  // has completed, or the device is removed and its reads are done; false
  // when the time ran out.
  bool WaitUntilDrained(unsigned timeoutMs) const;
  // Waits until no handle is open.
  bool WaitUntilClosed(unsigned timeoutMs) const;

 private:
  friend class CUsbSimHandle;
  friend class CUsbSimulator;
  struct Fault {
    enum Kind { BadPacket, Failed, Cancelled, Removal } kind;
    DWORD value;
  };
  struct Pending {
    int handle;
    class CUsbIoBuf* buffer;
  };

  int OpenHandle();
  void CloseHandle(int handle);
  DWORD Control(int handle, BYTE* boundEndpoint, DWORD code, const void* input, DWORD inputSize, void* output,
                DWORD outputSize, DWORD* bytesReturned);
  DWORD Submit(int handle, BYTE boundEndpoint, CUsbIoBuf* buffer);
  void AbortHandle(int handle, DWORD status);
  void Record(int handle, DWORD code, const void* input, DWORD inputSize, DWORD outputSize, DWORD status,
              const char* event);
  void Worker();
  std::size_t Stage(std::size_t wanted);
  void FillAndComplete(Pending pending, bool paced, std::uint64_t pacedTransfer);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::thread m_worker;
  bool m_quit = false;
  std::uint64_t m_changes = 0;  // bumped by whatever may end a wait of the worker

  WORD m_driverVersion = 0x0232;
  BYTE m_statusByte = 1;
  std::map<DWORD, DWORD> m_controlFailures;
  std::vector<UsbSimControl> m_controls;
  int m_nextHandle = 1;
  int m_openHandles = 0;

  bool m_configured = false;
  DWORD m_maxPacket = 0;
  bool m_streaming = false;
  bool m_removed = false;
  bool m_hung = false;
  bool m_paced = false;
  double m_speedUp = 1.0;
  std::chrono::steady_clock::time_point m_streamStart;
  std::uint64_t m_pacedTransfers = 0;  // transfers since the stream went on
  std::uint64_t m_pacedBytes = 0;       // bytes the paced stream has let through

  std::unique_ptr<IUsbByteSource> m_source;
  bool m_sourceDone = true;
  std::vector<BYTE> m_stage;
  std::size_t m_stagePos = 0;
  std::uint64_t m_sourceOffset = 0;
  std::uint64_t m_dataTransfers = 0;
  std::map<std::uint64_t, std::vector<Fault>> m_faults;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_dropped;
  std::deque<Pending> m_queue;
  int m_completing = 0;
};

class CUsbSimulator : public IUsbBackend {
 public:
  // Makes (or answers the existing) device behind a path.
  std::shared_ptr<CUsbSimDevice> AddDevice(const std::string& path);
  std::shared_ptr<CUsbSimDevice> Device(const std::string& path) const;
  void RemoveDevice(const std::string& path);  // surprise removal and gone from the list

  DWORD Open(const std::string& devicePath, std::unique_ptr<IUsbHandle>* handle) override;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<CUsbSimDevice>> m_devices;
};
