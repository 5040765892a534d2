#pragma once
// The infra-red detector calibration that applied to a plane or a display
// row: which of the seven detector records of the documentation block, and
// its bias and scale.
#include <cstdint>

struct GVAR_DETECTOR_RECORD {
  std::int16_t index = 0;
  float bias = 0.0f;
  float scale = 1.0f;
};
