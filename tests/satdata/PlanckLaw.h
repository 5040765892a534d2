#pragma once
// Planck's law with the CODATA 2018 constants: K1 = 2 h c^2 nu^3 and
// K2 = h c nu / k for a wavenumber nu in cm^-1, radiances in
// mW / (m^2 sr cm^-1).
#include <cmath>

struct Planck {
  static constexpr double h = 6.62607015e-34, c = 299792458.0, k = 1.380649e-23;
  double k1, k2;
  explicit Planck(double wavenumber)
      : k1(2 * h * c * c * std::pow(wavenumber * 100.0, 3) * 1e5),  // W to mW, per m^-1 to per cm^-1
        k2(h * c * wavenumber * 100.0 / k) {}
  double Radiance(double kelvin) const { return k1 / (std::exp(k2 / kelvin) - 1.0); }
  double Temperature(double radiance) const { return k2 / std::log(1.0 + k1 / radiance); }
};
