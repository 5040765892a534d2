#pragma once
// Conversions shared by the navigations: a double becomes an int only when
// it is finite and within range, so that a damaged scale or factor gives a
// failed mapping instead of an undefined conversion.
#include <climits>
#include <cmath>

namespace NavigationMath {

inline bool ToInt(double value, int* out) {
  if (!std::isfinite(value) || value < static_cast<double>(INT_MIN) || value > static_cast<double>(INT_MAX))
    return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace NavigationMath
