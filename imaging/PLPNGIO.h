#pragma once
// libpng glue shared by the PNG decoder and encoder: errors leave libpng by
// its longjmp with the message kept; an exception of a data source or sink
// caught in a callback is kept and thrown again outside libpng.
#include <exception>
#include <string>

#include <png.h>

struct PLPNGClient {
  std::string message;
  std::exception_ptr pending;
};

// The error pointer of the png structure must be a PLPNGClient.
void PLPNGErrorCallback(png_structp png, png_const_charp message);
void PLPNGWarningCallback(png_structp png, png_const_charp message);
