/*
 * Turns the bytes of an overlay vector file into polylines handed to a callback, and builds such
 * records. Parse and Read share one record reader, which takes bytes in pieces of any size, so a
 * record may straddle two reads. Longitudes are converted before the callback sees them, whereas
 * AppendRecord stores points as given.
 */
#include "satdata/overlays/OverlayVectorFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/SharedFile.h"

double COverlayVectorFile::EastLongitude(std::int16_t kind, float stored) {
  if (kind != kDwfKindWestward) return stored;
  // A westward 90 becomes -90, and 270 becomes 450, the same angle as 90 east.
  return stored < 180.0f ? -double(stored) : 720.0 - double(stored);
}

namespace {

// Feeds bytes to the record state machine, piece by piece.
class RecordReader {
 public:
  explicit RecordReader(const COverlayVectorFile::Polyline& polyline) : m_polyline(polyline) {}

  // With m_want at 0 a header comes next, otherwise a point block of m_want bytes. For a record of
  // 3 points (8 + 24 bytes) arriving as 20 and 12, the first call takes the header and keeps 12
  // bytes pending; the second completes the block.
  void Feed(const std::uint8_t* data, std::size_t size) {
    m_pending.insert(m_pending.end(), data, data + size);
    std::size_t at = 0;
    while (true) {
      if (m_want == 0) {
        if (m_pending.size() - at < sizeof(DWF_RECORD_HEADER)) break;
        std::memcpy(&m_header, m_pending.data() + at, sizeof m_header);
        at += sizeof m_header;
        if (m_header.count <= 0) continue;
        m_want = std::size_t(m_header.count) * sizeof(DWF_POINT);
      }
      if (m_pending.size() - at < m_want) break;
      std::vector<DWF_POINT> points(std::size_t(m_header.count));
      std::memcpy(points.data(), m_pending.data() + at, m_want);
      at += m_want;
      m_want = 0;
      for (DWF_POINT& p : points) p.longitude = float(COverlayVectorFile::EastLongitude(m_header.kind, p.longitude));
      m_polyline(points);
    }
    // Consumed bytes are removed once per call, not per record, which saves moving the rest each
    // time.
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
  }

 private:
  // Held by reference, so the callback must outlive the reader.
  const COverlayVectorFile::Polyline& m_polyline;
  std::vector<std::uint8_t> m_pending;
  DWF_RECORD_HEADER m_header{};
  std::size_t m_want = 0;
};

}  // namespace

void COverlayVectorFile::Parse(const std::uint8_t* data, std::size_t size, const Polyline& polyline) {
  if (!data) return;
  RecordReader reader(polyline);
  reader.Feed(data, size);
}

bool COverlayVectorFile::Read(const std::string& path, const Polyline& polyline) {
  CSharedFile file;
  if (file.Open(path, CSharedFile::read, ShareMode::denyWrite) != ERROR_SUCCESS) return false;
  RecordReader reader(polyline);
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(file.Descriptor(), buffer.data(), buffer.size());
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error ends the file as a cut would
    reader.Feed(buffer.data(), std::size_t(n));
  }
  return true;
}

void COverlayVectorFile::AppendRecord(std::vector<std::uint8_t>* out, std::int16_t kind, const DWF_POINT* points,
                                      std::size_t count) {
  // The header's count is a signed 16-bit field; a larger value would read back as negative,
  // meaning no points.
  count = std::min<std::size_t>(count, 32767);
  DWF_RECORD_HEADER h{0, kind, std::int16_t(count)};
  const auto* hb = reinterpret_cast<const std::uint8_t*>(&h);
  out->insert(out->end(), hb, hb + sizeof h);
  const auto* pb = reinterpret_cast<const std::uint8_t*>(points);
  if (count) out->insert(out->end(), pb, pb + count * sizeof(DWF_POINT));
}
