// The overlay metafile of a product: the overlay set drawn through the
// record's navigation into an enhanced metafile held in memory.
#include <unistd.h>

#include <cstdio>

#include "ingest/Gvarmacros.h"
#include "platform/files/FreeSpace.h"
#include "platform/files/TempFiles.h"
#include "station/Paths.h"

namespace {
constexpr char kDescription[] = "Brenlow(UK)\0GVAR overlay\0";  // the literal adds the last NUL
constexpr std::uint64_t kMinimumFreeSpace = 102400;
}  // namespace

void CGvarmacros::ReleaseOverlayMetafile() {
  if (m_overlayMetafileHandle) DeleteEnhMetaFile(m_overlayMetafileHandle);
  m_overlayMetafileHandle = nullptr;
  m_overlayMetafile.clear();
}

bool CGvarmacros::MakeOverlayMetafile(FILESNODE* record) {
  ReleaseOverlayMetafile();
  const std::string folder = MakePath(m_imageFolder, "");
  std::uint64_t free = 0;
  if (!GetFreeSpace(folder, &free)) {
    Log("[MACR] Could not find the free space of " + folder + " for the overlay file");
    return false;
  }
  if (free <= kMinimumFreeSpace) {
    Log("[MACR] Not enough free space for the overlay file in " + folder);
    return false;
  }
  std::string temporary;
  // Locked while it exists, so that no clean-up of stale temporary files
  // takes it meanwhile.
  const struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } held{OpenLockedTempFile(folder, "GVM", &temporary)};
  if (held.fd < 0) {
    Log("[MACR] Could not create temporary overlay file");
    return false;
  }
  // The temporary file keeps the name the recording would have had; the
  // recording itself stays in memory, since only its bytes are kept and the
  // file is removed right after.
  HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, kDescription);
  if (dc) {
    DrawOverlays(dc, m_productBitmap, record);
    HENHMETAFILE recorded = CloseEnhMetaFile(dc);
    if (recorded) {
      const UINT size = GetEnhMetaFileBits(recorded, 0, nullptr);
      std::vector<BYTE> bits(size);
      if (size > 0 && GetEnhMetaFileBits(recorded, size, bits.data()) == size) {
        // The recording is the metafile of these bytes: kept, not made again from them.
        m_overlayMetafileHandle = recorded;
        m_overlayMetafile = std::move(bits);
      } else {
        DeleteEnhMetaFile(recorded);
      }
    }
  }
  if (!m_overlayMetafileHandle) Log("[MACR] Could not record the overlay metafile " + temporary);
  if (std::remove(temporary.c_str()) != 0) Log("[MACR] Could not delete temporary overlay file");
  return m_overlayMetafileHandle != nullptr;
}
