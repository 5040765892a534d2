#pragma once
// Files opened with a Windows-like share mode. Linux has no mandatory share
// modes: "deny writers" takes a shared flock and "exclusive" an exclusive
// one, so that the program's own readers and writers keep out of each other.
// Other programs are not held back.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

enum class ShareMode {
  shareAll,   // no lock
  denyWrite,  // shared lock: other readers may open, an exclusive opener fails
  exclusive,  // exclusive lock: any other locking opener fails
};

class CSharedFile {
 public:
  enum Access { read, write, readWrite };
  // createAlways truncates an existing file; openAlways keeps it.
  enum Disposition { openExisting, createAlways, openAlways };

  CSharedFile() = default;
  ~CSharedFile() { Close(); }
  CSharedFile(const CSharedFile&) = delete;
  CSharedFile& operator=(const CSharedFile&) = delete;

  // A Windows error code: 0, 2 (missing), 3 (missing folder), 5 (denied, or
  // not a regular file), 32 (another opener's share mode does not allow this one).
  LONG Open(const std::string& path, Access access, ShareMode share, Disposition disposition = openExisting);
  // False when the system reports an error at the close (a delayed write
  // that failed); the file is closed either way.
  bool Close();
  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }

  // The whole file from its start; false on a read error.
  bool ReadAll(std::vector<std::uint8_t>* out);

 private:
  int m_fd = -1;
};

// The Windows error code for an errno value from a file operation.
LONG ErrnoToWinError(int err);
