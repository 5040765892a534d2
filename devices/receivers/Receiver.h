#pragma once
// The satellite receiver in front of the USB GVAR interface: its state, its
// serial ports, applying the station's receiver settings and a status text.
// The Quorum receivers talk to the hardware; the base only keeps values.
//
// Every operation takes a trailing context argument: the number of attempts
// the Quorum receivers make to open their port (at least one; 0 from the
// acquisition, 3 from the status dialog). Queries answer through an
// out-pointer and fail for a null one.
#include <functional>
#include <memory>
#include <string>

#include "devices/serial/SerialComm.h"
#include "platform/WinTypes.h"

class CIngestDevice;
class CReceiverSettings;

// Receiver types, modes, down-converters and polarisations by number.
std::string ReceiverTypeName(int type);
std::string ModeName(int mode);
std::string DownconverterName(int type);
double GetDownconverterLOFrequency(int type, int mode);
std::string PolarisationName(int value, int downconverterType);
// Types driven over a serial port: 1-4 and 7-9.
bool ReceiverUsesSerialPort(int type);

class CReceiver {
 public:
  CReceiver(int type, const CReceiverSettings* settings, int mode);
  CReceiver(const CReceiver&) = delete;
  CReceiver& operator=(const CReceiver&) = delete;
  virtual ~CReceiver();

  virtual void SetDefaults();
  virtual bool Initialise(const CReceiverSettings* settings, int mode);
  virtual bool ApplySettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context = 0);
  virtual bool SetMode(int mode, DWORD context = 0);
  virtual bool GetMode(int* mode, DWORD context = 0);
  virtual bool SetDownconverter(int type, DWORD context = 0);
  virtual bool GetDownconverter(int* type, DWORD context = 0);
  virtual bool GetDownconverterFrequency(double* mhz, DWORD context = 0);
  virtual bool GetDownconverterFrequencyText(std::string* text, DWORD context = 0);
  virtual bool SetPolarisation(int value, DWORD context = 0);
  virtual bool GetPolarisation(int* value, DWORD context = 0);
  virtual bool SetFrequency(double mhz, DWORD context = 0);
  virtual bool GetFrequency(double* mhz, DWORD context = 0);
  virtual bool SetSignalDisplay(int value, DWORD context = 0);
  virtual bool SetSimulator(int value, DWORD context = 0);
  virtual bool GetSimulator(int* value, DWORD context = 0);
  virtual bool SetDataRatePreset(int value, DWORD context = 0);
  virtual bool GetDataRatePreset(int* value, DWORD context = 0);
  virtual bool GetStatusText(std::string* text, DWORD context = 0);

  void SetPortName(const std::string& name);
  void SetDownconverterPortName(const std::string& name);
  void SetIngestDevice(CIngestDevice* device) { m_pIngestDevice = device; }
  CIngestDevice* GetIngestDevice() const { return m_pIngestDevice; }

  // TRUE keeps the ports open between operations until Connect(false).
  bool Connect(bool open);
  bool IsConnected() const { return m_bConnected; }
  bool OpenPort();
  bool OpenDownconverterPort();
  void ClosePort(bool force);
  void CloseDownconverterPort(bool force);
  bool IsPortOpen() const { return m_bPortOpen; }
  bool IsDownconverterPortOpen() const { return m_bDownconverterPortOpen; }

  int GetReceiverType() const { return m_nReceiverType; }
  bool GetReceiverTypeText(std::string* text);
  bool GetModeText(std::string* text, DWORD context = 0);
  bool GetDownconverterText(std::string* text, DWORD context = 0);
  bool GetPolarisationText(std::string* text, DWORD context = 0);
  bool GetFrequencyText(std::string* text, DWORD context = 0);

  const COXSerialCommConfig& GetPortConfig() const { return m_portConfig; }
  const COXSerialCommConfig& GetDownconverterPortConfig() const { return m_downconverterPortConfig; }

 protected:
  void UpdateLOFrequency();
  // The Quorum receivers' shared parts: their port at 9600 baud 8N1 without
  // flow control; opening it with up to retries attempts; and applying
  // settings on a connection held for the duration, with the receiver's own
  // steps first and then mode, down-converter, frequency and polarisation.
  void UseQuorumLine();
  bool OpenPortWithRetries(int retries);
  bool ApplyQuorumSettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context,
                           const std::function<bool()>& ownSteps);

  int m_nReceiverType;
  bool m_bConnected = false;
  bool m_bPortOpen = false;
  bool m_bDownconverterPortOpen = false;
  int m_nMode = -1;
  int m_nDownconverterType = -1;
  double m_dLOFrequency = 0.0;
  int m_nPolarisation = 0;
  double m_dFrequency = 0.0;
  int m_nSimulator = 0;
  int m_nDataRatePreset = 0;
  COXSerialCommConfig m_portConfig;
  COXSerialCommFile m_port;
  COXSerialCommConfig m_downconverterPortConfig;
  COXSerialCommFile m_downconverterPort;
  CIngestDevice* m_pIngestDevice = nullptr;
};

// The GTI Electronics receiver is configured only, never addressed.
class CGTIReceiver : public CReceiver {
 public:
  CGTIReceiver(const CReceiverSettings* settings, int mode);
};

// A receiver of type 1 (MetCom), 6 (GTI) or 9 (LRD-200B); null for any other.
std::unique_ptr<CReceiver> CreateReceiver(int type, const CReceiverSettings* settings, int mode);
