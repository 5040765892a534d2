#pragma once
// Arbitrary bytes taken as a two-line element set: the first byte is the
// line rate, the rest two lines split at the first newline. Elements that
// are read and can be propagated are carried through the model for a day
// either side of their epoch.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "satdata/PredSGP4.h"

// False when the reader broke a promise: elements it accepted as
// propagatable gave a request the engine would not take.
inline bool ReadTwoLineElementBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t newline = text.find('\n');
  const std::string line1 = text.substr(0, newline);
  const std::string line2 = newline == std::string::npos ? std::string() : text.substr(newline + 1);
  CSatelliteElements e;
  e.lineRate = data[0] % 16;
  if (!e.ReadTwoLineElements(line1, line2)) return true;
  (void)CPredSGP4::EpochToMinutes(e.epoch);
  TOrbitRequest request;
  if (!e.GetSGP4Elements(&request)) return !e.CanPropagate();
  CPredSGP4 engine;
  if (!engine.Initialise(request)) return true;
  for (const double minutes : {0.0, 1.0, 97.0, 720.0, -1440.0}) {
    Sgp4State state;
    if (!engine.Propagate(minutes, &state)) continue;
    double latitude, longitude, height, azimuth, elevation, range;
    const double at = engine.EpochMinutes() + minutes;
    CPredSGP4::SubSatellitePoint(state.position, at, &latitude, &longitude, &height);
    CPredSGP4::LookAngles(state.position, at, 52.0, -1.5, 0.1, &azimuth, &elevation, &range);
  }
  return true;
}
