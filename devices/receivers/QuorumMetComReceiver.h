#pragma once
// The Quorum MetCom receiver: single-letter commands behind "b", settings
// answered "k" or "x", queries with a value line ending in CR.
#include <string>

#include "devices/receivers/Receiver.h"

class CQuorumMetComReceiver : public CReceiver {
 public:
  static constexpr DWORD kCommandTimeoutMs = 2000;

  CQuorumMetComReceiver(const CReceiverSettings* settings, int mode);
  ~CQuorumMetComReceiver() override;

  void SetDefaults() override;
  bool ApplySettings(int mode, const CReceiverSettings* settings, bool onlyChanged, DWORD context = 0) override;
  bool SetMode(int mode, DWORD context = 0) override;
  bool GetMode(int* mode, DWORD context = 0) override;
  bool SetDownconverter(int type, DWORD context = 0) override;
  bool GetDownconverterFrequency(double* mhz, DWORD context = 0) override;
  bool SetFrequency(double mhz, DWORD context = 0) override;
  bool GetFrequency(double* mhz, DWORD context = 0) override;
  bool SetSignalDisplay(int value, DWORD context = 0) override;
  bool SetSimulator(int value, DWORD context = 0) override;
  bool GetStatusText(std::string* text, DWORD context = 0) override;
  virtual bool SetOffset(double mhz, DWORD context = 0);

  bool SetInput(int value, DWORD context, bool temporary);
  bool SetPower(int value, DWORD context, bool temporary);

  // Sends "b" + command and waits up to timeoutMs for the reply; false for a
  // refusal ("x", with or without its CR), a time-out or no port. The reply
  // is handed out with its CR.
  bool SendCommand(const std::string& command, int retries, std::string* reply, bool multiLine,
                   DWORD timeoutMs = kCommandTimeoutMs);

  static char ModeToCharacter(int mode);
  // -1 for unknown letters and names; '7' and "MSLR" read as 16 while the
  // Electro flag is set.
  int ModeFromCharacter(char letter) const;
  int ModeFromName(const std::string& name);
  bool IsElectro() const { return m_bElectro; }

 private:
  bool QueryLine(const char* command, DWORD context, std::string* line);
  bool QueryDigit(const char* command, DWORD context, int* value);
  bool QueryDouble(const char* command, DWORD context, double* value);
  bool Set(const std::string& command, DWORD context);

  bool m_bElectro = false;
  int m_nRememberedInput = 0;
  int m_nRememberedPower = 0;
};
