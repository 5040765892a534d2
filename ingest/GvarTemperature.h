#pragma once
// Brightness temperature of an infra-red count from the detector scale and
// bias that applied to its row and built-in Planck coefficients per
// satellite, as the CineSat export needs it.
#include "ingest/GvarDetectorRecord.h"

// Degrees Celsius, or -999 when the count cannot be converted. With convert
// false the count is returned as it is.
float GVARCountToTemperature(bool convert, std::int16_t count, const GVAR_DETECTOR_RECORD& record,
                             std::int16_t satellite);
