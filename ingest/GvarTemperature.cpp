/*
 * Converts an infra-red count to degrees Celsius by way of radiance: the detector record gives
 * bias and scale, the satellite and record index pick a row of coefficients, and the inverse
 * Planck formula does the rest. Input that cannot be converted ends in kNoValue.
 */
#include "ingest/GvarTemperature.h"

#include <cmath>

namespace {

struct PlanckCoefficients {
  // The table's braces fill these by position, so their order must stay.
  double nu, b, a;
};

// Per satellite 8-15, detector groups A (records 0, 1), B (2, 3), C (4, 5), D (6).
const PlanckCoefficients kCoefficients[8][4] = {
    {{935.0697, 0.37351, 0.99873}, {835.4203, 0.22171, 0.99916}, {2560.6792, 0.63568, 0.99911}, {1482.3042, 0.60603, 0.99858}},
    {{934.4062, 0.36225, 0.99876}, {833.6053, 0.20144, 0.99923}, {2555.6399, 0.58637, 0.99917}, {1481.5399, 0.48409, 0.99887}},
    {{936.237, 0.2779, 0.99905}, {830.7422, 0.21145, 0.99919}, {2553.9211, 0.62223, 0.99912}, {1486.0392, 0.61437, 0.99857}},
    {{932.3574, 0.38284, 0.99869}, {832.7332, 0.20258, 0.99923}, {2561.4983, 0.62864, 0.99911}, {1482.2567, 0.59339, 0.99861}},
    {{2564.8223, 0.69703, 0.99902}, {1542.3776, 5.08315, 0.98872}, {933.4076, 0.37554, 0.99872}, {751.1144, 0.09537, 0.9996}},
    {{2563.9572, 1.4795, 0.99794}, {1528.2016, 3.96963, 0.99112}, {937.2178, 0.3635, 0.99877}, {751.7308, 0.09502, 0.9996}},
    {{2563.9572, 1.4795, 0.99794}, {1528.2016, 3.96963, 0.99112}, {937.2178, 0.3635, 0.99877}, {751.7308, 0.09502, 0.9996}},
    {{2563.9572, 1.4795, 0.99794}, {1528.2016, 3.96963, 0.99112}, {937.2178, 0.3635, 0.99877}, {751.7308, 0.09502, 0.9996}},
};

// Lies far below absolute zero, so no converted temperature can equal it.
constexpr float kNoValue = -999.0f;

}  // namespace

float GVARCountToTemperature(bool convert, std::int16_t count, const GVAR_DETECTOR_RECORD& record,
                             std::int16_t satellite) {
  if (!convert) return static_cast<float>(count);
  if (satellite < 8 || satellite > 15) return kNoValue;

  // An index outside 0 to 6 keeps these zeros, and the test of c.a below then returns kNoValue.
  PlanckCoefficients c{0.0, 0.0, 0.0};
  if (record.index >= 0 && record.index <= 6) c = kCoefficients[satellite - 8][record.index / 2];

  // Higher counts mean lower radiance. Count 424 with bias 100 and scale 5 gives (600 - 100) / 5 =
  // 100, which for satellite 8 and record 0 comes to about 20 degrees. A zero scale gives infinity
  // or NaN, caught below.
  const float radiance = (static_cast<float>(1024 - count) - record.bias) / record.scale;
  // A radiance at or below zero has no brightness temperature; the logarithm
  // below would give a wrong finite value or none at all.
  if (!(radiance > 0.0f) || !std::isfinite(radiance)) return kNoValue;
  const double w = 1.19106e-5 * c.nu * c.nu * c.nu / radiance + 1.0;
  if (!(w > 0.0) || c.a == 0.0) return kNoValue;
  const double t = (1.43879 * c.nu / std::log(w) - c.b) / c.a - 273.15;
  const float result = static_cast<float>(t);
  if (!std::isfinite(result)) return kNoValue;
  return result;
}
