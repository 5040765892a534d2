#pragma once
// A Quorum receiver on the master side of a pseudo-terminal, for tests and
// for trying the station without hardware. It speaks the LRD-200B protocol
// ("?name\r" / "!name:value\r", replies "!1..." + payload + CR LF) or the
// MetCom protocol ("b" + command, "k"/"x" or a value line ending in CR),
// keeps the values it was set to, records every command it received, and
// can refuse, stay silent, answer late or slowly, or answer with given bytes.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CReceiverSimulator {
 public:
  enum class Protocol { LRD200B, MetCom };

  explicit CReceiverSimulator(Protocol protocol);
  ~CReceiverSimulator();
  CReceiverSimulator(const CReceiverSimulator&) = delete;
  CReceiverSimulator& operator=(const CReceiverSimulator&) = delete;

  bool Start();
  void Stop();
  // The device a receiver opens, e.g. "/dev/pts/7".
  const std::string& GetSlavePath() const { return m_slavePath; }

  // Every complete command so far, exactly as received (CR included).
  std::vector<std::string> GetCommands() const;
  void ClearCommands();
  // Waits until at least count commands arrived; false when timeoutMs passed.
  bool WaitForCommands(std::size_t count, int timeoutMs) const;

  // Commands are matched by the start of their raw text ("!mode", "?frequency",
  // "bm", "bsf"); an empty prefix matches every command.
  void Refuse(const std::string& prefix);
  void StaySilent(const std::string& prefix);
  // Answers the matching commands with exactly these bytes.
  void Answer(const std::string& prefix, const std::string& reply);
  void ClearBehaviour();
  void SetReplyDelay(int milliseconds);
  // Replies one byte (or one line, through its CR) at a time with this pause
  // between the pieces, as a slow line delivers them; 0 writes each reply at
  // once.
  void SetReplyPacing(int milliseconds, bool byLine = false);
  // MetCom refusals as "x\r" instead of "x".
  void SetRefusalWithCr(bool withCr);

  // The receiver's values: LRD-200B by query name ("mode", "frequency",
  // "dc_power"...), MetCom by query command ("?t", "?m", "sm", "sf", "si"...).
  std::string GetValue(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value);

 private:
  void Run();
  std::string Respond(const std::string& command);
  std::string RespondLrd(const std::string& command);
  std::string RespondMetCom(const std::string& command);
  bool Matches(const std::vector<std::string>& prefixes, const std::string& command) const;

  Protocol m_protocol;
  int m_master = -1;
  int m_slave = -1;  // kept open so the master never sees a hang-up
  int m_wake[2] = {-1, -1};
  std::string m_slavePath;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_commands;
  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_refused;
  std::vector<std::string> m_silent;
  std::vector<std::pair<std::string, std::string>> m_answers;
  int m_delayMs = 0;
  int m_pacingMs = 0;
  bool m_pacingByLine = false;
  bool m_refusalWithCr = false;
};
