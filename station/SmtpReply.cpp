/*
 * Gathers received bytes in m_pending and cuts whole replies off its front, with Feed adding at
 * the end and Next taking from the start.
 */
#include "station/SmtpReply.h"

int CSmtpReplyReader::LineCode(const std::string& line) {
  if (line.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    char c = line[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

bool CSmtpReplyReader::Feed(const char* data, std::size_t size) {
  if (m_overflow) return false;
  if (size > kMaxPendingBytes - m_pending.size() || m_pending.size() > kMaxPendingBytes) {
    m_overflow = true;
    m_pending.clear();
    return false;
  }
  m_pending.append(data, size);
  return true;
}

bool CSmtpReplyReader::Next(Reply* reply) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    // Nothing is erased until the reply is whole, so a later call scans it again from its first
    // line.
    std::size_t lf = m_pending.find('\n', start);
    if (lf == std::string::npos) return false;  // wait for the rest
    std::size_t end = lf > start && m_pending[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back(m_pending.substr(start, end - start));
    start = lf + 1;
    const std::string& line = lines.back();
    // "250-SIZE" continues the reply; "250 OK" or a bare "250" ends it.
    if (line.size() < 4 || line[3] != '-') break;
  }
  m_pending.erase(0, start);
  if (reply) {
    // Must come before the move below, which empties lines.
    reply->code = LineCode(lines.back());
    reply->lines = std::move(lines);
  }
  return true;
}

void CSmtpReplyReader::Clear() {
  m_pending.clear();
  m_overflow = false;
}
