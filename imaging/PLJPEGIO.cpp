/*
 * Connects libjpeg's C callbacks to the library's data sources, sinks and exceptions. Each
 * callback casts a libjpeg pointer back to a larger struct, which works because the libjpeg part
 * is its first member. Decoding reads from one block of memory, encoding collects output in a
 * buffer that is passed to the sink when full and at the end. Errors leave by longjmp, so the
 * caller must have called setjmp on the error manager before using these functions.
 */
#include "imaging/PLJPEGIO.h"

#include <cstring>

#include <jerror.h>

namespace {

// The text is stored before the jump because the local buffer dies with this frame. libjpeg
// requires that this function does not return.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<PLJPEGErrorManager*>(cinfo->err);
  char buffer[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, buffer);
  err->message = buffer;
  std::longjmp(err->jump, 1);
}

void OutputMessage(j_common_ptr) {}

struct MemorySource {
  jpeg_source_mgr pub;
  const JOCTET* data;
  std::size_t size;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The whole file is in memory, so a request for more means the data ended early. A made-up end
// marker lets libjpeg finish with what it has instead of failing.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = eoi;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  // With 10 bytes left, skipping 4 leaves 6; skipping 10 or more drops the rest and supplies the
  // end marker.
  if (std::size_t(n) < cinfo->src->bytes_in_buffer) {
    cinfo->src->next_input_byte += n;
    cinfo->src->bytes_in_buffer -= std::size_t(n);
  } else {
    cinfo->src->bytes_in_buffer = 0;
    FillInputBuffer(cinfo);
  }
}

struct ProgressMonitor {
  jpeg_progress_mgr pub;
  PLDataSource* target;
};

void Progress(j_common_ptr cinfo) {
  auto* p = reinterpret_cast<ProgressMonitor*>(cinfo->progress);
  PLIProgressNotification* n = p->target ? p->target->GetProgressNotification() : nullptr;
  if (!n || p->pub.pass_limit <= 0 || p->pub.total_passes <= 0) return;
  // Halfway through the second of two passes this gives (0.5 + 1) / 2 = 0.75.
  n->OnProgress((double(p->pub.pass_counter) / double(p->pub.pass_limit) + p->pub.completed_passes) /
                p->pub.total_passes);
}

constexpr std::size_t kOutBuffer = 65536;

struct SinkDestination {
  jpeg_destination_mgr pub;
  PLDataSink* sink;
  JOCTET* buffer;
};

// If the sink throws, written stays 0, so the check below turns the kept exception into a libjpeg
// error. The jump happens after the catch block has ended.
void Write(j_compress_ptr cinfo, std::size_t n) {
  auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
  int written = 0;
  try {
    written = d->sink->WriteNBytes(int(n), d->buffer);
  } catch (...) {
    reinterpret_cast<PLJPEGErrorManager*>(cinfo->err)->pending = std::current_exception();
  }
  if (written != int(n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
  // The image pool is emptied when a file is finished or aborted, hence a new buffer for each
  // file.
  d->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_IMAGE, kOutBuffer));
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutBuffer;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
  // libjpeg calls this with the buffer full and does not keep free_in_buffer current here, so the
  // full size is written.
  Write(cinfo, kOutBuffer);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutBuffer;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
  const std::size_t n = kOutBuffer - d->pub.free_in_buffer;
  if (n > 0) Write(cinfo, n);
}

}  // namespace

jpeg_error_mgr* PLJPEGInitErrorManager(PLJPEGErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = ErrorExit;
  err->pub.output_message = OutputMessage;
  return &err->pub;
}

void PLJPEGSetMemorySource(j_decompress_ptr cinfo, const JOCTET* data, std::size_t size, PLDataSource* progressTarget) {
  // Permanent pool memory lasts until the struct is destroyed, so later files reuse it. A failed
  // allocation goes through the error exit.
  if (!cinfo->src)
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
  if (!cinfo->progress) {
    auto* p = static_cast<ProgressMonitor*>(
        (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(ProgressMonitor)));
    p->pub.progress_monitor = Progress;
    cinfo->progress = &p->pub;
  }
  reinterpret_cast<ProgressMonitor*>(cinfo->progress)->target = progressTarget;
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.next_input_byte = data;
  src->pub.bytes_in_buffer = size;
  src->data = data;
  src->size = size;
}

void PLJPEGSetDestination(j_compress_ptr cinfo, PLDataSink* sink) {
  if (!cinfo->dest)
    cinfo->dest = static_cast<jpeg_destination_mgr*>(
        (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(SinkDestination)));
  auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
  d->pub.init_destination = InitDestination;
  d->pub.empty_output_buffer = EmptyOutputBuffer;
  d->pub.term_destination = TermDestination;
  d->sink = sink;
  d->buffer = nullptr;
}
