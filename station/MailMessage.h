#pragma once
// One mail: sender, recipients, subject and body, and the address forms the
// SMTP dialogue and the header lines need.
#include <string>
#include <vector>

class CMailMessage {
 public:
  CMailMessage() = default;
  // The recipients text is split at commas; each piece is trimmed and kept
  // when not empty.
  CMailMessage(const std::string& sender, const std::string& recipients, const std::string& subject,
               const std::string& body);
  virtual ~CMailMessage() = default;

  // "Name <a@b>" gives "a@b"; a text without ">" is returned whole.
  static std::string StripAddress(const std::string& address);
  // A text with "<" before ">" stays; anything else is wrapped in "<" ">".
  static std::string FormatAddress(const std::string& address);
  // Every recipient through FormatAddress, joined with the separator.
  std::string GetRecipients(const std::string& separator) const;

  const std::string& GetSender() const { return m_sender; }
  const std::string& GetSubject() const { return m_subject; }
  const std::string& GetBody() const { return m_body; }
  const std::vector<std::string>& GetRecipientList() const { return m_recipients; }

 private:
  std::string m_sender;
  std::string m_subject;
  std::string m_body;
  std::vector<std::string> m_recipients;
};
