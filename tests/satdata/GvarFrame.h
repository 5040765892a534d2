#pragma once
// A valid GVAR frame for tests: the imager window, the pixel at which the view
// angles are zero, the sub-satellite longitude and the satellite.
#include "satdata/GVARNavigation.h"

struct GvarFrameWindow {
  int firstColumn, lastColumn, firstLine, lastLine, referenceColumn, referenceLine;
};

inline CGVARNavigation GvarFrame(const GvarFrameWindow& w, double subSatelliteLongitude, int satellite,
                                 int imageFormat = 1) {
  CGVARNavigation n;
  n.valid = 1;
  n.firstColumn = w.firstColumn;
  n.lastColumn = w.lastColumn;
  n.firstLine = w.firstLine;
  n.lastLine = w.lastLine;
  n.referenceColumn = w.referenceColumn;
  n.referenceLine = w.referenceLine;
  n.subSatelliteLongitude = subSatelliteLongitude;
  n.satelliteNumber = satellite;
  n.imageFormat = imageFormat;
  return n;
}
