#pragma once
// A serial port description and a file object over an open port (termios).
// The port is opened exclusively: TIOCEXCL keeps other users out and an
// advisory flock keeps out other programs of ours, including those running
// as root, whom TIOCEXCL does not stop.
#include <cstdint>
#include <string>

#include "platform/WinTypes.h"
#include "platform/archive/Archive.h"

class COXSerialCommConfig {
 public:
  enum FlowControl : DWORD { flowNone = 0, flowHardware = 1, flowXonXoff = 2 };
  enum : BYTE { namedByDevice = 255 };

  COXSerialCommConfig() = default;

  // "/dev/ttyS<n>" for a port number, or the device name for 255.
  std::string GetPortName() const;
  // For 255, whether a device name is set; otherwise whether the port opens
  // exclusively for reading and writing right now.
  bool IsPortAvailable() const;

  // Low 16 bits of the baud rate and of every 32-bit field, then version 2
  // and the device name.
  void Serialize(CArchive& ar);

  BYTE m_nPortId = 0;
  std::string m_sDeviceName;
  DWORD m_nBaudRate = 9600;
  BYTE m_nByteSize = 8;
  BYTE m_nParity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  BYTE m_nStopBits = 0;  // 0 one, 1 one and a half, 2 two
  DWORD m_eFlowControl = flowNone;
  DWORD m_nSizeReceivingQueue = 4096;
  DWORD m_nSizeTransmissionQueue = 4096;
  DWORD m_nCdTimeout = 2000;  // kept and serialised only
  DWORD m_nWriteTimeout = 5000;
  DWORD m_nReadTimeout = 5000;
};

// Why an Open failed, as the file object reports it to its caller.
struct CSerialFileException {
  enum Cause { none = 0, generic = 1 };
  std::string m_strFileName;
  int m_cause = none;
};

class COXSerialCommFile {
 public:
  // Last-error codes.
  enum : LONG {
    errNotOpen = -10,
    errParity = -20,
    errOverrun = -30,
    errFrame = -40,
    errBreak = -50,
    errIo = -60,
    errMode = -70,
    errRxOver = -80,
    errTxFull = -90,
    errOther = -500,
  };

  COXSerialCommFile() = default;
  COXSerialCommFile(const COXSerialCommFile&) = delete;
  COXSerialCommFile& operator=(const COXSerialCommFile&) = delete;
  virtual ~COXSerialCommFile();

  bool Open(const COXSerialCommConfig& config, CSerialFileException* error = nullptr);
  virtual void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // Waits up to the read time-out (plus 1 ms a byte) for count bytes, and at
  // most the read time-out between two bytes; answers what arrived.
  virtual UINT Read(void* buffer, UINT count);
  virtual void Write(const void* buffer, UINT count);

  LONG PurgeReceive();
  LONG PurgeTransmit();
  // Bytes waiting in the input queue, or -10 when closed.
  LONG GetReceiveCount();
  bool SetTimeouts(DWORD readMs, DWORD writeMs);

  LONG GetLastError() const { return m_nLastError; }
  UINT GetBytesWritten() const { return m_nBytesWritten; }
  const std::string& GetFilePath() const { return m_sPath; }

 private:
  void UpdateError(int sysErrno);
  void ClearError();

  int m_fd = -1;
  std::string m_sPath;
  LONG m_nLastError = 0;
  UINT m_nBytesWritten = 0;
  DWORD m_nReadTimeout = 5000;
  DWORD m_nWriteTimeout = 5000;
  // Line error counters seen so far, where the driver reports them.
  bool m_countersKnown = false;
  int m_parity = 0, m_overrun = 0, m_frame = 0, m_brk = 0, m_bufOverrun = 0;
};
