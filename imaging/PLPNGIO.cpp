/*
 * Stores libpng's error text in the client, then jumps to the setjmp point last set.
 */
#include "imaging/PLPNGIO.h"

void PLPNGErrorCallback(png_structp png, png_const_charp message) {
  auto* client = static_cast<PLPNGClient*>(png_get_error_ptr(png));
  client->message = message ? message : "";
  png_longjmp(png, 1);
}

// Warnings have no effect.
void PLPNGWarningCallback(png_structp, png_const_charp) {}
