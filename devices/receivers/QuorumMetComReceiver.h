#pragma once
// The Quorum MetCom receiver: single-letter commands behind "b", settings
// answered "k" or "x", queries with a value line ending in CR.
#include <string>

#include "devices/receivers/Receiver.h"

class CQuorumMetComReceiver : public CQuorumReceiver {
 public:
  CQuorumMetComReceiver(const CReceiverSettings* settings, int mode);

  bool SetSignalDisplay(int value, DWORD context = 0) override;
  bool GetStatusText(std::string* text, DWORD context = 0) override;

  // Sends "b" + command and waits up to timeoutMs for the reply; false for a
  // refusal ("x", with or without its CR), a time-out or no port. The reply
  // is handed out with its CR.
  bool SendCommand(const std::string& command, int retries, std::string* reply, bool multiLine,
                   DWORD timeoutMs = kCommandTimeoutMs);

  static char ModeToCharacter(int mode);
  // -1 for unknown letters and names; '7' and "MSLR" read as 16 while the
  // Electro flag is set.
  int ModeFromCharacter(char letter) const;
  int ModeFromName(const std::string& name) { return ModeFromCode(name); }

 protected:
  std::string ModeCode(int mode) const override;
  int PlainModeFromCode(const std::string& trimmed) const override;
  bool Send(Setting setting, const std::string& value, DWORD context) override;
  bool QueryModeCode(std::string* code, DWORD context) override;
  bool QueryNumber(Setting setting, double* value, DWORD context) override;
  bool QuerySwitch(Setting setting, int* value, DWORD context) override;
  bool ApplyOwnSettings(const CReceiverSettings* settings, bool onlyChanged, DWORD context) override;

 private:
  bool QueryLine(const char* command, DWORD context, std::string* line);
  bool QueryDigit(const char* command, DWORD context, int* value);
  bool QueryDouble(const char* command, DWORD context, double* value);
  bool Set(const std::string& command, DWORD context);
};
