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

// The Quorum receivers: a serial line at 9600 baud 8N1 without flow control,
// an RF input and a down-converter power switch that the simulator borrows
// and gives back, and an Electro mode that shares its code with MSG LRIT.
// The protocol of each says how a setting is sent and read back.
class CQuorumReceiver : public CReceiver {
 public:
  static constexpr DWORD kCommandTimeoutMs = 2000;
  // What the receiver is told or asked; each protocol names them its own way.
  enum class Setting { Mode, ClockPolarity, DataPolarity, Frequency, Offset, Input, Power };

  void SetDefaults() override;
  // Settings are applied on a connection held for the duration: the
  // receiver's own steps first, then mode, down-converter, frequency and
  // polarisation; the data rate preset is stored only after full success.
  bool ApplySettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context = 0) override;
  bool SetMode(int mode, DWORD context = 0) override;
  bool GetMode(int* mode, DWORD context = 0) override;
  bool SetDownconverter(int type, DWORD context = 0) override;
  bool GetDownconverterFrequency(double* mhz, DWORD context = 0) override;
  bool SetFrequency(double mhz, DWORD context = 0) override;
  bool GetFrequency(double* mhz, DWORD context = 0) override;
  bool SetSimulator(int value, DWORD context = 0) override;
  virtual bool SetOffset(double mhz, DWORD context = 0);

  // A temporary value is not remembered for the simulator to give back.
  bool SetInput(int value, DWORD context, bool temporary);
  bool SetPower(int value, DWORD context, bool temporary);

  // -1 for an unknown code; "MSLR" reads as 16 while the Electro flag is set.
  int ModeFromCode(const std::string& code);
  bool IsElectro() const { return m_bElectro; }

 protected:
  using ReplyComplete = std::function<bool(const std::string& reply, bool grew)>;

  CQuorumReceiver(int type, const CReceiverSettings* settings, int mode);

  // The protocol's side. ModeCode is empty for a mode the receiver cannot
  // take; QueryNumber reads Frequency or Offset, QuerySwitch Input or Power.
  virtual std::string ModeCode(int mode) const = 0;
  virtual int PlainModeFromCode(const std::string& trimmed) const = 0;
  virtual bool Send(Setting setting, const std::string& value, DWORD context) = 0;
  virtual bool QueryModeCode(std::string* code, DWORD context) = 0;
  virtual bool QueryNumber(Setting setting, double* value, DWORD context) = 0;
  virtual bool QuerySwitch(Setting setting, int* value, DWORD context) = 0;
  // The settings only this receiver type has; true for settings of another.
  virtual bool ApplyOwnSettings(const CReceiverSettings* settings, bool onlyChanged, DWORD context) = 0;

  // Runs compose on a connection held for its queries; the text is emptied
  // when compose fails.
  bool ComposeStatus(std::string* text, const std::function<bool(std::string* text)>& compose);
  bool ApplySimulatorAndInputs(int simulator, int input, int power, bool onlyChanged, DWORD context);
  bool OpenPortWithRetries(int retries);
  // Writes command on the open port and collects the reply until complete
  // accepts it or timeoutMs passes, polling every pollMs; the port is then
  // released unless the receiver is connected. True for a complete reply.
  bool Exchange(const std::string& command, DWORD timeoutMs, int pollMs, const ReplyComplete& complete,
                std::string* reply);

 private:
  void UseQuorumLine();
  bool SetSwitch(Setting setting, int value, DWORD context, bool temporary);

  bool m_bElectro = false;
  int m_nRememberedInput = 0;
  int m_nRememberedPower = 0;
};

// The GTI Electronics receiver is configured only, never addressed.
class CGTIReceiver : public CReceiver {
 public:
  CGTIReceiver(const CReceiverSettings* settings, int mode);
};

// A receiver of type 1 (MetCom), 6 (GTI) or 9 (LRD-200B); null for any other.
std::unique_ptr<CReceiver> CreateReceiver(int type, const CReceiverSettings* settings, int mode);
