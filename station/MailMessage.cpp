/*
 * Splits the recipients text once, when the mail is built, and derives the address forms on
 * request, so a stored piece keeps its given spelling apart from the blanks around it.
 */
#include "station/MailMessage.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace

CMailMessage::CMailMessage(const std::string& sender, const std::string& recipients, const std::string& subject,
                           const std::string& body)
    : m_sender(sender), m_subject(subject), m_body(body) {
  std::size_t start = 0;
  for (;;) {
    // The last piece has no comma after it and is taken before the loop ends. For "a@b, ,c@d" the
    // pieces are "a@b", an empty one that is dropped, and "c@d".
    std::size_t comma = recipients.find(',', start);
    std::string piece = trim(recipients.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) m_recipients.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

std::string CMailMessage::StripAddress(const std::string& address) {
  std::size_t open = address.find('<');
  std::size_t close = address.find('>');
  if (close == std::string::npos) return address;
  // In "Al <a@b>" the brackets stand at 3 and 7, so three characters are taken from position 4.
  if (open != std::string::npos && open < close) return address.substr(open + 1, close - open - 1);
  // Without a "<" ahead of it, the ">" just ends the address: "a@b>" gives "a@b".
  return address.substr(0, close);
}

std::string CMailMessage::FormatAddress(const std::string& address) {
  std::size_t open = address.find('<');
  std::size_t close = address.find('>');
  if (open != std::string::npos && close != std::string::npos && open < close) return address;
  return "<" + address + ">";
}

std::string CMailMessage::GetRecipients(const std::string& separator) const {
  std::string out;
  for (std::size_t i = 0; i < m_recipients.size(); ++i) {
    if (i) out += separator;
    out += FormatAddress(m_recipients[i]);
  }
  return out;
}
