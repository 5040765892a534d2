#pragma once
// libtiff over the data sources and sinks, and the process-wide handlers that
// keep libtiff's last error text (one per thread).
#include <string>

#include <tiffio.h>

#include "imaging/PLDataSink.h"
#include "imaging/PLDataSource.h"

// A libtiff handle reading from a source (positions count from the source's
// position now, so a TIFF inside another file reads as a file of its own) or
// writing to a sink; null when libtiff cannot open it. `writeFailed` (may be
// null) is set when the sink took fewer bytes than given.
TIFF* PLTIFFOpenStream(PLDataSource* source, PLDataSink* sink, bool* writeFailed = nullptr);

// The last error libtiff reported on this thread, with a trailing newline.
const std::string& PLTIFFLastError();
void PLTIFFClearLastError();
