#pragma once
// Data sinks. The base writes into a caller's buffer of a fixed capacity and
// throws PLTextException 11 "Buffer overflow while encoding" past it; the
// file sink writes to a file and reports what was written.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/PLBmp.h"
#include "platform/files/SafeSave.h"

class PLDataSink : public PLObject {
 public:
  PLDataSink() = default;
  ~PLDataSink() override;
  PLDataSink(const PLDataSink&) = delete;
  PLDataSink& operator=(const PLDataSink&) = delete;

  virtual void Open(const char* name, PLBYTE* buffer, int capacity);
  virtual void Close();
  virtual PLBYTE* GetBufferPtr();
  virtual int GetDataSize();
  virtual int GetMaxDataSize();
  // The number of bytes written.
  virtual int WriteNBytes(int n, const void* data);
  virtual int WriteByte(PLBYTE b);
  virtual void Skip(int n);
  // origin 0 from the start, 1 from the position, 2 back from the data size.
  virtual void Seek(int offset, int origin);
  virtual void CheckBounds();

  const char* GetName() const { return m_Name.c_str(); }
  int GetPosition() const { return m_Pos; }

 protected:
  [[noreturn]] static void RaiseOverflow();

  PLBYTE* m_pBuffer = nullptr;
  int m_Pos = 0;
  int m_HighWater = 0;
  std::string m_Name;
  std::wstring m_NameW;
  bool m_IsWide = false;
  int m_Capacity = 0;
};

// Writes beside its file under a temporary name (platform/files/SafeSave.h):
// the file it replaces stays as it was until Commit, or the caller puts the
// finished file in place together with others.
class PLFileSink : public PLDataSink {
 public:
  PLFileSink() = default;
  ~PLFileSink() override;

  // 0, or -1 when the file cannot be made (errno tells why). The hint is not used.
  virtual int Open(const char* path, int capacityHint);
  virtual int OpenW(const wchar_t* path, int capacityHint) { return -1; }
  // Closes the sink; a file not committed or handed over is removed.
  void Close() override;
  // Flushes what is buffered; false when anything written so far did not reach the file.
  bool Flush();
  // The complete file, on its way to the disk and not yet in place; null when
  // anything written did not reach it (errno tells why).
  std::unique_ptr<CSafeFile> Finish();
  // Finishes the file and puts it in place.
  bool Commit();
  PLBYTE* GetBufferPtr() override { return nullptr; }
  int GetDataSize() override;
  int GetMaxDataSize() override { return -1; }
  int WriteNBytes(int n, const void* data) override;
  int WriteByte(PLBYTE b) override;
  void Skip(int n) override;
  void Seek(int offset, int origin) override;
  void CheckBounds() override {}

 private:
  using PLDataSink::Open;
  static constexpr std::size_t kFileBufferSize = std::size_t(1) << 18;
  // How often the disk is started on what was written (see CSafeFile).
  static constexpr int kStartWritingEvery = 1 << 22;
  int m_StartWritingAt = kStartWritingEvery;
  std::unique_ptr<CSafeFile> m_Target;
  std::vector<char> m_Buffer;  // the stream's buffer while it is open
  std::FILE* m_File = nullptr;
  bool m_Failed = false;
  int m_Error = 0;
};
