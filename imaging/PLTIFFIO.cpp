/*
 * Lets libtiff read from a data source or write to a data sink through client callbacks.
 * PLTIFFOpenStream allocates a Stream that travels as the handle of each callback and is freed by
 * the close callback. Exceptions from reading, writing and seeking are turned into libtiff's
 * failure values, so they do not unwind through its C code. Error text goes into a per-thread
 * string that callers fetch afterwards.
 */
#include "imaging/PLTIFFIO.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

thread_local std::string g_LastError;

void PLTIFFErrorHandler(const char*, const char* fmt, va_list ap) {
  char buf[1024];
  // Longer messages are cut to 1023 characters; each new message replaces the one before.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_LastError = std::string(buf) + "\n";
}

// Trace output is off in this program: warnings have no effect.
void PLTIFFWarningHandler(const char*, const char*, va_list) {}

// Initialising this constant installs both handlers for the process, in place of libtiff's
// defaults.
const bool g_Installed = [] {
  TIFFSetErrorHandler(PLTIFFErrorHandler);
  TIFFSetWarningHandler(PLTIFFWarningHandler);
  return true;
}();

// In mode 'r' the source, base, size and pos are used; in mode 'w' the sink and the flag are, and
// the sink keeps its own position.
struct Stream {
  char mode;
  PLDataSink* sink;
  bool* writeFailed;
  // Reading asks the source for what libtiff needs when it needs it: a
  // strip or a tile at a time, never the whole file at once. Positions count
  // from where the source stood when the handle was opened.
  PLDataSource* source = nullptr;
  std::int64_t base = 0;
  std::size_t size = 0;
  std::size_t pos = 0;
};

tmsize_t PLTIFFStreamRead(thandle_t h, void* buffer, tmsize_t n) {
  auto* s = static_cast<Stream*>(h);
  if (s->mode != 'r' || n <= 0 || s->pos >= s->size) return 0;
  // A read near the end is shortened: with size 100 and pos 90, a request for 16 bytes yields 10.
  const std::size_t count = std::min<std::size_t>(std::size_t(n), s->size - s->pos);
  try {
    // The source is moved only if it is not already there. With base 100 and pos 20 it has to
    // stand at 120.
    if (s->source->GetCurPos() != s->base + std::int64_t(s->pos)) s->source->Seek(int(s->base + std::int64_t(s->pos)), 0);
    std::memcpy(buffer, s->source->ReadNBytes(int(count)), count);
  } catch (const PLTextException&) {
    return 0;
  }
  s->pos += count;
  return tmsize_t(count);
}

tmsize_t PLTIFFStreamWrite(thandle_t h, void* buffer, tmsize_t n) {
  auto* s = static_cast<Stream*>(h);
  if (s->mode != 'w' || n < 0 || n > 0x7fffffff) return 0;
  int written = 0;
  try {
    written = s->sink->WriteNBytes(int(n), buffer);
  } catch (const PLTextException&) {
    written = 0;
  }
  if (written != n && s->writeFailed) *s->writeFailed = true;
  return written;
}

toff_t PLTIFFStreamSeek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<Stream*>(h);
  if (s->mode == 'r') {
    std::uint64_t pos = offset;
    // Offsets are unsigned, so a step back works by wraparound: pos 10 with offset -4 gives 6. A
    // step to before the start wraps to a huge value and is refused below, while the exact end is
    // allowed.
    if (whence == SEEK_CUR) pos = s->pos + offset;
    if (whence == SEEK_END) pos = s->size + offset;
    if (pos > s->size) return toff_t(-1);
    s->pos = std::size_t(pos);
    return toff_t(pos);
  }
  try {
    s->sink->Seek(int(offset), whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0);
  } catch (const PLTextException&) {
    return toff_t(-1);
  }
  return toff_t(s->sink->GetPosition());
}

int PLTIFFStreamClose(thandle_t h) {
  delete static_cast<Stream*>(h);
  return 0;
}

toff_t PLTIFFStreamSize(thandle_t h) {
  auto* s = static_cast<Stream*>(h);
  if (s->mode == 'r') return toff_t(s->size);
  return toff_t(std::max(s->sink->GetDataSize(), 0));
}

// Zero tells libtiff that nothing is mapped, so it uses the read callback; the "m" in the open
// mode asks for the same.
int PLTIFFMap(thandle_t, void**, toff_t*) { return 0; }
void PLTIFFUnmap(thandle_t, void*, toff_t) {}

}  // namespace

const std::string& PLTIFFLastError() { return g_LastError; }
void PLTIFFClearLastError() { g_LastError.clear(); }

TIFF* PLTIFFOpenStream(PLDataSource* source, PLDataSink* sink, bool* writeFailed) {
  (void)g_Installed;
  if (!source && !sink) return nullptr;
  auto* s = new Stream{source ? 'r' : 'w', sink, writeFailed};
  if (source) {
    s->source = source;
    s->base = source->GetCurPos();
    s->size = std::size_t(source->GetBytesLeft());
  }
  TIFF* tif = TIFFClientOpen("MemSource", source ? "rm" : "w", s, PLTIFFStreamRead, PLTIFFStreamWrite,
                             PLTIFFStreamSeek, PLTIFFStreamClose, PLTIFFStreamSize, PLTIFFMap, PLTIFFUnmap);
  // libtiff does not call the close callback when opening fails, so the Stream is freed here.
  if (!tif) delete s;
  return tif;
}
