#pragma once
// libjpeg glue: an error manager that leaves libjpeg by longjmp with its
// message (C++ exceptions must not cross the library's C frames), the
// memory source of the decoder and the sink destination of the encoder.
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <string>

#include <jpeglib.h>

#include "imaging/PLDataSink.h"
#include "imaging/PLDataSource.h"

struct PLJPEGErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  std::string message;
  // An exception of ours (a sink's) caught inside a callback, thrown again after the jump.
  std::exception_ptr pending;
};

// Installs the standard error manager with the jumping exit; warnings are not printed.
jpeg_error_mgr* PLJPEGInitErrorManager(PLJPEGErrorManager* err);

void PLJPEGSetMemorySource(j_decompress_ptr cinfo, const JOCTET* data, std::size_t size, PLDataSource* progressTarget);
void PLJPEGSetDestination(j_compress_ptr cinfo, PLDataSink* sink);
