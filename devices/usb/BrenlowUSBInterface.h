#pragma once
// The USB GVAR interface as an ingest device: configured and switched on and
// off through vendor requests on one handle, while a reader thread keeps
// isochronous transfers queued on the IN pipe and appends every good packet
// to the write half of the double buffer.
#include <memory>
#include <string>

#include "devices/IngestDevice.h"
#include "devices/usb/UsbIo.h"

inline constexpr BYTE kBrenlowIsoPipe = 0x81;
inline constexpr int kBrenlowReaderMaxErrors = 50;

class CBrenlowUsbIoReader : public CUsbIoReader {
 public:
  // The reader shares the double buffer so that a reader left behind by an
  // interface that is gone never writes into freed memory.
  explicit CBrenlowUsbIoReader(std::shared_ptr<CPingPongBuffer> buffer)
      : m_buffer(buffer.get()), m_bufferOwner(std::move(buffer)) {}

  virtual bool StartReader(int maxErrors);
  virtual bool ShutdownReader() { return ShutdownThread(); }
  bool IsRunning();

 protected:
  void ThreadExit() override;
  CPingPongBuffer* m_buffer;

 private:
  std::shared_ptr<CPingPongBuffer> m_bufferOwner;
  CSharedValue m_running{0};
};

class CBrenlowUSBInterfaceReader : public CBrenlowUsbIoReader {
 public:
  CBrenlowUSBInterfaceReader(std::shared_ptr<CPingPongBuffer> buffer, DWORD packetSize, DWORD packetsPerTransfer)
      : CBrenlowUsbIoReader(std::move(buffer)), m_packetSize(packetSize), m_packetsPerTransfer(packetsPerTransfer) {}

 protected:
  void BufferCompleted(CUsbIoBuf* buffer) override;
  DWORD PrepareBuffer(CUsbIoBuf* buffer) override;

 private:
  DWORD m_packetSize;
  DWORD m_packetsPerTransfer;
};

class CBrenlowUSBInterface : public CIngestDevice {
 public:
  CBrenlowUSBInterface(int kind, bool auxiliaryRequest, DWORD packetSize, DWORD packetsPerTransfer,
                       DWORD transferCount);
  ~CBrenlowUSBInterface() override;

  bool Reset() override;
  bool AllocateBuffers(int size) override;
  bool FreeBuffers() override;
  bool Open(const std::string& devicePath) override;
  bool Close() override;
  bool IsOpen() override;
  bool Start() override;
  bool Stop() override;
  int GetStatus() override;
  bool GetNextBuffer(void** data, int* length, bool* overflow) override;
  bool PeekBuffer(void** data, int* size) override;

  const std::string& GetDevicePath() const { return m_devicePath; }
  bool IsReaderStarted() const { return m_readerStarted; }
  bool IsReaderRunning();

 protected:
  bool CreateReader();
  bool DeleteReader();
  bool SetStreaming(bool on);
  bool SetAuxiliary(bool on);
  bool ReadStatus(BYTE* status);
  bool VendorRequest(bool in, BYTE request, WORD value, DWORD flags, void* data, DWORD length, DWORD* moved);

 private:
  bool m_auxiliaryRequest;
  DWORD m_packetSize;
  DWORD m_packetsPerTransfer;
  DWORD m_transferCount;
  CUsbIo m_control;
  std::string m_devicePath;
  std::unique_ptr<CBrenlowUSBInterfaceReader> m_reader;
  bool m_readerStarted = false;
  std::shared_ptr<CPingPongBuffer> m_buffer = std::make_shared<CPingPongBuffer>(0);
};

class CBrenlowUSBGVARInterface : public CBrenlowUSBInterface {
 public:
  CBrenlowUSBGVARInterface();
};
