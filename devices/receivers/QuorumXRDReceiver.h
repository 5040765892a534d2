#pragma once
// The Quorum XRD family's ASCII protocol over a serial port ("?name\r"
// queries, "!name:value\r" settings, replies "!" + status + three characters
// + payload + CR LF) and the LRD-200B receiver that uses it.
#include <string>

#include "devices/receivers/Receiver.h"

class CQuorumXRDReceiver : public CQuorumReceiver {
 public:
  CQuorumXRDReceiver(int type, const CReceiverSettings* settings, int mode);

  // Sends one command and waits up to timeoutMs for its reply; the answer is
  // the reply's success flag, false on time-out or when the port never opens.
  bool SendCommand(const std::string& command, int retries, std::string* payload,
                   DWORD timeoutMs = kCommandTimeoutMs);
  static bool IsReplyComplete(const std::string& reply);
  // Takes the payload out of a complete reply; true when it reports success.
  bool ParseReply(const std::string& reply);
  // The fields of the last payload, split at ';', one a call; false once
  // none is left.
  bool GetNextField(std::string* field);
  const std::string& GetLastPayload() const { return m_sPayload; }

 protected:
  std::string m_sPayload;
  int m_nFieldPosition = -1;
};

class CQuorumLRD200BReceiver : public CQuorumXRDReceiver {
 public:
  CQuorumLRD200BReceiver(const CReceiverSettings* settings, int mode);

  bool GetStatusText(std::string* text, DWORD context = 0) override;

  bool SetDcPower(int value, DWORD context, bool temporary) { return SetPower(value, context, temporary); }
  bool GetInput(int* value, DWORD context = 0);
  bool GetDcPower(int* value, DWORD context = 0);

  // The protocol's mode codes; an empty code for a mode without one.
  static std::string CodeFromMode(int mode);

 protected:
  std::string ModeCode(int mode) const override { return CodeFromMode(mode); }
  int PlainModeFromCode(const std::string& trimmed) const override;
  bool Send(Setting setting, const std::string& value, DWORD context) override;
  bool QueryModeCode(std::string* code, DWORD context) override;
  bool QueryNumber(Setting setting, double* value, DWORD context) override;
  bool QuerySwitch(Setting setting, int* value, DWORD context) override;
  bool ApplyOwnSettings(const CReceiverSettings* settings, bool onlyChanged, DWORD context) override;

 private:
  bool Query(const char* name, DWORD context, std::string* payload);
  bool QueryFirstField(const char* name, DWORD context, std::string* field);
  bool QueryDouble(const char* name, DWORD context, double* value);
  bool QueryInt(const char* name, DWORD context, int* value);
  bool Set(const std::string& name, const std::string& value, DWORD context);
};
