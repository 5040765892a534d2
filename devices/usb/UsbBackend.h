#pragma once
// The driver stand-in below the USB class library. A back end opens device
// paths; every open answers a handle of its own, as a Windows driver does,
// while the back end may share one connection to the device between the
// handles of one path (Linux lets only one connection claim an interface).
#include <memory>
#include <string>

#include "platform/WinTypes.h"

class CUsbIoBuf;

class IUsbHandle {
 public:
  virtual ~IUsbHandle() = default;  // cancels this handle's outstanding reads
  // One control operation, synchronous; answers 0 or a status.
  virtual DWORD Ioctl(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                      DWORD* bytesReturned) = 0;
  // Queues an isochronous read into the buffer on the bound pipe. Answers
  // USB_ERROR_IO_PENDING when queued; the back end then completes it later
  // with CUsbIoBuf::CompleteTransfer. Any other answer is the read's final
  // status and nothing is queued.
  virtual DWORD SubmitRead(CUsbIoBuf* buffer) = 0;
};

class IUsbBackend {
 public:
  virtual ~IUsbBackend() = default;
  // Answers 0 and a handle, USBIO_ERR_DEVICE_NOT_FOUND for a path that does
  // not exist, else a Windows status.
  virtual DWORD Open(const std::string& devicePath, std::unique_ptr<IUsbHandle>* handle) = 0;
};

// The back end that CUsbIo objects open through: libusb unless replaced.
std::shared_ptr<IUsbBackend> GetUsbBackend();
// Replaces it (null restores libusb); answers the previous one.
std::shared_ptr<IUsbBackend> SetUsbBackend(std::shared_ptr<IUsbBackend> backend);

// Installs a back end for a scope (tests, the simulator tool).
class CUsbBackendScope {
 public:
  explicit CUsbBackendScope(std::shared_ptr<IUsbBackend> backend) : m_previous(SetUsbBackend(std::move(backend))) {}
  ~CUsbBackendScope() { SetUsbBackend(m_previous); }
  CUsbBackendScope(const CUsbBackendScope&) = delete;
  CUsbBackendScope& operator=(const CUsbBackendScope&) = delete;

 private:
  std::shared_ptr<IUsbBackend> m_previous;
};
