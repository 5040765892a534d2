#pragma once
// The three GCTP entry points the map-projection navigation uses, declared
// here with C linkage: the package's own header defines names that clash
// with <cmath> and with PROJ's <proj.h>. GCTP keeps each projection's
// constants in globals, so every initialisation and the transforms that
// follow it run under GctpMutex().
#include <mutex>

// Highest projection code GCTP knows; the transform tables hold one entry
// per code from 0.
constexpr int kGctpMaxProjection = 31;

using GctpTransformSlot = long (*)();
// (longitude, latitude) radians to (x, y) metres, or back; 0 on success.
using GctpTransform = long (*)(double in1, double in2, double* out1, double* out2);

extern "C" {
void for_init(long outsys, long outzone, double* outparm, long outspheroid, char* fn27, char* fn83, long* iflg,
              GctpTransformSlot for_trans[]);
void inv_init(long insys, long inzone, double* inparm, long inspheroid, char* fn27, char* fn83, long* iflg,
              GctpTransformSlot inv_trans[]);
void sphdz(long isph, double* parm, double* r_major, double* r_minor, double* radius);
}

inline std::mutex& GctpMutex() {
  static std::mutex mutex;
  return mutex;
}
