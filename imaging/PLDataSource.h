#pragma once
// Data sources: a cursor over the bytes of a file, a memory block or a
// program resource. Every read past the end throws PLTextException 11, which
// decoders rely on to stop on truncated files.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/PLBmp.h"
#include "platform/gdi/Gdi.h"

// A wide path for messages ("{{Filename too long}}" from 900 bytes on): the
// file sources and sinks take narrow paths only.
std::string PLNarrowPathForMessage(const wchar_t* path);

class PLDataSource : public PLObject {
 public:
  explicit PLDataSource(PLIProgressNotification* progress = nullptr) : m_pProgressNotification(progress) {}
  ~PLDataSource() override = default;
  PLDataSource(const PLDataSource&) = delete;
  PLDataSource& operator=(const PLDataSource&) = delete;

  virtual void InitName(const char* name, int size);
  virtual void InitNameW(const wchar_t* name, int size);
  virtual void Close();
  // The next n bytes without consuming them; throws 11 when fewer are left.
  virtual const PLBYTE* GetBufferPtr(int n) = 0;
  // n bytes, valid until the next read; throws 11 past the end.
  virtual const PLBYTE* ReadNBytes(int n) = 0;
  // The whole data, read from position 0.
  virtual const PLBYTE* ReadEverything() = 0;
  virtual int Skip(int n) = 0;
  // origin 0 from the start, 1 from the position, 2 back from the end.
  virtual int Seek(int offset, int origin) = 0;

  const PLBYTE* Read1Byte() { return ReadNBytes(1); }
  PLBYTE ReadByte() { return *ReadNBytes(1); }
  std::uint16_t ReadWordLE();
  std::uint32_t ReadDWordLE();
  std::uint16_t ReadWordBE();
  std::uint32_t ReadDWordBE();

  const char* GetName() const { return m_Name.c_str(); }
  const wchar_t* GetNameW() const { return m_IsWide ? m_NameW.c_str() : nullptr; }
  bool NameIsWide() const { return m_IsWide; }
  int GetFileSize() const { return m_FileSize; }
  int GetCurPos() const { return m_CurPos; }
  int GetBytesLeft() const { return m_CurPos < m_FileSize ? m_FileSize - m_CurPos : 0; }
  PLIProgressNotification* GetProgressNotification() const { return m_pProgressNotification; }
  void SetProgressNotification(PLIProgressNotification* p) { m_pProgressNotification = p; }

  // Throws 11 "End of file reached while decoding".
  [[noreturn]] static void RaiseEndOfFile();

 protected:
  // The common part of every read: bounds, position, high-water mark, progress.
  void AccountRead(int n);
  void SetPosition(std::int64_t pos) { m_CurPos = int(pos); }

  std::string m_Name;
  std::wstring m_NameW;
  bool m_IsWide = false;
  int m_FileSize = 0;
  int m_HighWater = 0;
  int m_CurPos = 0;
  PLIProgressNotification* m_pProgressNotification;
};

class PLFileSource : public PLDataSource {
 public:
  explicit PLFileSource(PLIProgressNotification* progress = nullptr) : PLDataSource(progress) {}
  ~PLFileSource() override;

  // 0, or 4 when the file cannot be opened (files of 2 GiB or more included).
  virtual int Open(const char* path);
  virtual int OpenW(const wchar_t* path) { return -1; }
  void Close() override;
  const PLBYTE* GetBufferPtr(int n) override;
  const PLBYTE* ReadNBytes(int n) override;
  const PLBYTE* ReadEverything() override;
  int Skip(int n) override;
  int Seek(int offset, int origin) override;

 private:
  void FillBuffer(int n);
  std::FILE* m_File = nullptr;
  // Bytes handed out by the last read; grown, never cleared, as reads need.
  std::unique_ptr<PLBYTE[]> m_Buffer;
  std::size_t m_BufferSize = 0;
};

// Memory and resources: the bytes are all there; reads hand out pointers into them.
class PLBlockSource : public PLDataSource {
 public:
  using PLDataSource::PLDataSource;
  const PLBYTE* GetBufferPtr(int n) override;
  const PLBYTE* ReadNBytes(int n) override;
  const PLBYTE* ReadEverything() override;
  int Skip(int n) override;
  int Seek(int offset, int origin) override;
  void Close() override;

 protected:
  const PLBYTE* m_pStart = nullptr;
};

class PLMemSource : public PLBlockSource {
 public:
  explicit PLMemSource(PLIProgressNotification* progress = nullptr) : PLBlockSource(progress) {}
  ~PLMemSource() override { PLMemSource::Close(); }
  virtual int Open(const PLBYTE* data, int size);
};

// A module's resource `id` of a type is the file "<id>.<type in lower case>"
// in the module's resource folder (see GdiBitmapResourcePath); a null type is
// RT_RCDATA, "rcdata".
class PLResourceSource : public PLBlockSource {
 public:
  explicit PLResourceSource(PLIProgressNotification* progress = nullptr) : PLBlockSource(progress) {}
  ~PLResourceSource() override { PLResourceSource::Close(); }
  // 0, or 4 when the resource is missing or cannot be read.
  virtual int Open(HMODULE module, int id, const char* type = nullptr);
  void Close() override;
  static std::string ResourcePath(HMODULE module, int id, const char* type);

 private:
  std::vector<PLBYTE> m_Data;
};
