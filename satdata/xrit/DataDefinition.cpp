/*
 * Splits data definition text into key and value statements and collects them into sub-images. The
 * block looks for a key starting with "$", steps back to the start of that statement and lets a
 * new sub-image parse from there. The sub-image reads until the next "$" key and steps back in the
 * same way, so the shared position is what hands control from one to the other.
 */
#include "satdata/xrit/DataDefinition.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string Trim(const std::string& text, std::size_t first, std::size_t last) {
  static const char* const kSpace = " \t\r\n\v\f";
  std::string part = text.substr(first, last - first);
  const std::size_t begin = part.find_first_not_of(kSpace);
  if (begin == std::string::npos) return std::string();
  const std::size_t end = part.find_last_not_of(kSpace);
  return part.substr(begin, end - begin + 1);
}

bool StartsWithAny(const std::string& key, const char* characters) {
  return !key.empty() && std::string(characters).find(key[0]) != std::string::npos;
}

}  // namespace

std::int32_t StatementInteger(const std::string& text) {
  errno = 0;
  // strtoll itself stops at the long long limits, so the clamp below also covers longer digit
  // strings: "3000000000" becomes 2147483647.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<std::int32_t>(value);
}

bool CStatementBlock::Parse(const std::string& text, std::size_t& /*position*/) {
  Clear();
  return !text.empty();
}

// The cache is tied to the address and size of the text, so the text must stay unchanged while the
// scope lives. npos in m_missingFrom means that the terminator is not yet known to be missing.
CStatementBlock::TextScope::TextScope(const CStatementBlock& block, const std::string& text) : m_block(block) {
  block.m_cacheText = text.data();
  block.m_cacheSize = text.size();
  block.m_missingFrom.assign(block.m_terminators.size(), std::string::npos);
}

// Forgetting the address matters because a later text of the same size could lie at the same place
// and would then meet stale entries.
CStatementBlock::TextScope::~TextScope() {
  m_block.m_cacheText = nullptr;
  m_block.m_cacheSize = 0;
}

bool CStatementBlock::GetNextStatement(const std::string& text, std::size_t& position, std::string& key,
                                       std::string& value) const {
  if (position >= text.size()) return false;
  const std::size_t separator = text.find(m_separator, position);
  if (separator == std::string::npos) return false;
  const std::size_t valueStart = separator + m_separator.size();
  // Terminators are tried in order: the first one found anywhere after the
  // separator ends the statement.
  // A terminator once missing from some point on stays missing after it, so
  // while a text is parsed one without any "\r" is not searched to its end
  // for every statement.
  const bool cached = m_cacheText == text.data() && m_cacheSize == text.size();
  std::size_t end = std::string::npos;
  for (std::size_t i = 0; i < m_terminators.size(); ++i) {
    // In a text without "\r" whose first value starts at 12, the failed search stores 12, and each
    // later statement goes straight to "\n".
    if (cached && valueStart >= m_missingFrom[i]) continue;
    end = text.find(m_terminators[i], valueStart);
    if (end != std::string::npos) break;
    if (cached) m_missingFrom[i] = std::min(m_missingFrom[i], valueStart);
  }
  if (end == std::string::npos) end = text.size();
  key = Trim(text, position, separator);
  value = Trim(text, valueStart, end);
  // With "\r\n" line ends this lands on the "\n", which Trim then takes off the next key. In
  // "A:=1\r\nB:=2" the value ends at 4, position becomes 5 and the next key is still "B". After an
  // unterminated last statement position is past the size, which ends the next call.
  position = end + 1;
  return true;
}

CStatementBlock* CXRITDataDefinitionSubImage::Copy(const CStatementBlock& other) {
  if (const auto* source = dynamic_cast<const CXRITDataDefinitionSubImage*>(&other); source && source != this) {
    m_kind = source->m_kind;
    m_value = source->m_value;
    m_name = source->m_name;
    m_unit = source->m_unit;
    m_table = source->m_table;
  }
  return this;
}

void CXRITDataDefinitionSubImage::Clear() {
  m_kind = kindNone;
  m_value = 0;
  m_name.clear();
  m_unit.clear();
  m_table.clear();
}

bool CXRITDataDefinitionSubImage::Parse(const std::string& text, std::size_t& position) {
  if (!CStatementBlock::Parse(text, position)) return false;
  TextScope scope(*this, text);
  std::string key, value;
  if (!GetNextStatement(text, position, key, value)) return false;
  if (key == "$HALFTONE")
    m_kind = kindHalftone;
  else if (key == "$DISCRETE")
    m_kind = kindDiscrete;
  else if (key == "$OVERLAY")
    m_kind = kindOverlay;
  else
    return false;
  m_value = StatementInteger(value);
  for (;;) {
    // Remembered so that a "$" statement, once read, can be given back to the caller unread.
    const std::size_t start = position;
    if (!GetNextStatement(text, position, key, value)) break;
    if (!key.empty() && key[0] == '$') {
      position = start;
      break;
    }
    // Numeric keys fill the table, and a repeated number keeps its last value. Keys that match
    // none of the branches are passed over.
    if (StartsWithAny(key, "-.0123456789"))
      m_table[StatementInteger(key)] = value;
    else if (key == "_NAME")
      m_name = value;
    else if (key == "_UNIT")
      m_unit = value;
  }
  return true;
}

CStatementBlock* CXRITDataDefinitionBlock::Copy(const CStatementBlock& other) {
  if (const auto* source = dynamic_cast<const CXRITDataDefinitionBlock*>(&other); source && source != this) {
    m_subImages.clear();
    for (const CXRITDataDefinitionSubImage& subImage : source->m_subImages) {
      m_subImages.emplace_back();
      m_subImages.back().Copy(subImage);
    }
  }
  return this;
}

bool CXRITDataDefinitionBlock::Parse(const std::string& text, std::size_t& position) {
  if (!CStatementBlock::Parse(text, position)) return false;
  // Covers only the block's own searches; each sub-image is another statement block and opens a
  // scope for itself.
  TextScope scope(*this, text);
  position = 0;
  std::string key, value;
  for (;;) {
    const std::size_t start = position;
    if (!GetNextStatement(text, position, key, value)) break;
    // Statements ahead of the first "$" key belong to no sub-image and are skipped.
    if (key.empty() || key[0] != '$') continue;
    position = start;
    CXRITDataDefinitionSubImage subImage;
    // An unknown "$" key ends the parse, but the sub-images read before it are kept and still make
    // the result true.
    if (!subImage.Parse(text, position)) break;
    m_subImages.push_back(std::move(subImage));
  }
  return !m_subImages.empty();
}
