#pragma once
// Data definition statements of an XRIT image data function record: lines
// of key ":=" value, grouped into sub-images by "$HALFTONE", "$DISCRETE" or
// "$OVERLAY" statements, each with a name, a unit and a table of count values.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CStatementBlock {
 public:
  CStatementBlock(std::string separator, std::string terminators)
      : m_separator(std::move(separator)), m_terminators(std::move(terminators)) {}
  virtual ~CStatementBlock() = default;

  virtual CStatementBlock* Copy(const CStatementBlock& other) { return this; }
  virtual void Clear() {}
  // Clears, then true when the text is not empty.
  virtual bool Parse(const std::string& text, std::size_t& position);
  bool ParseText(const std::string& text) {
    std::size_t position = 0;
    return Parse(text, position);
  }

  // The statement starting at position: key and value trimmed of white
  // space, position moved one past its end. False at the end of the text or
  // when no separator follows.
  bool GetNextStatement(const std::string& text, std::size_t& position, std::string& key, std::string& value) const;

 protected:
  // Marks the text being parsed, so statement ends can be found quickly.
  class TextScope {
   public:
    TextScope(const CStatementBlock& block, const std::string& text);
    ~TextScope();
    TextScope(const TextScope&) = delete;
    TextScope& operator=(const TextScope&) = delete;

   private:
    const CStatementBlock& m_block;
  };

  std::string m_separator;
  std::string m_terminators;
  std::string m_unused;

 private:
  mutable const char* m_cacheText = nullptr;
  mutable std::size_t m_cacheSize = 0;
  mutable std::vector<std::size_t> m_missingFrom;
};

class CXRITDataDefinitionSubImage : public CStatementBlock {
 public:
  enum Kind : std::int32_t { kindNone = -1, kindHalftone = 0, kindDiscrete = 1, kindOverlay = 2 };

  CXRITDataDefinitionSubImage() : CStatementBlock(":=", "\r\n") {}

  CStatementBlock* Copy(const CStatementBlock& other) override;
  void Clear() override;
  // Parses from the sub-image's own "$" statement up to the next one (where
  // position is left) or the end of the text.
  bool Parse(const std::string& text, std::size_t& position) override;

  std::int32_t GetKind() const { return m_kind; }
  // For "$HALFTONE" the bits per pixel.
  std::int32_t GetValue() const { return m_value; }
  const std::string& GetName() const { return m_name; }
  const std::string& GetUnit() const { return m_unit; }
  const std::map<std::int32_t, std::string>& GetTable() const { return m_table; }

 private:
  std::int32_t m_kind = kindNone;
  std::int32_t m_value = 0;
  std::string m_name;
  std::string m_unit;
  std::map<std::int32_t, std::string> m_table;
};

class CXRITDataDefinitionBlock : public CStatementBlock {
 public:
  CXRITDataDefinitionBlock() : CStatementBlock(":=", "\r\n") {}

  CStatementBlock* Copy(const CStatementBlock& other) override;
  void Clear() override { m_subImages.clear(); }
  // True when at least one sub-image was read.
  bool Parse(const std::string& text, std::size_t& position) override;

  const std::vector<CXRITDataDefinitionSubImage>& GetSubImages() const { return m_subImages; }

 private:
  std::vector<CXRITDataDefinitionSubImage> m_subImages;
};

// A decimal integer at the start of the text, as the statements write them;
// 0 when there is none, clamped to the int32 range.
std::int32_t StatementInteger(const std::string& text);
