#pragma once
// Navigation of an image scanned line by line from a polar-orbiting
// satellite: the image track is computed once from the satellite's
// two-line elements, the station and the line times, and stored with the
// navigation, so a stored image is navigated without propagating again.
#include <cstdint>

#include "satdata/Navigation.h"
#include "satdata/PredSGP4.h"

// What a received polar-orbiter file offers the navigation.
class IPolarOrbiterSource : public IReceivedImage {
 public:
  virtual int GetColumns() const = 0;
  virtual int GetLines() const = 0;
  virtual void GetAcquisitionDate(int* year, int* month, int* day) const = 0;
  virtual double GetLineStartTime() const = 0;  // milliseconds of the day
  virtual const CSatelliteElements& GetElements() const = 0;
  virtual int GetElementKind() const = 0;
  // Station height in metres, longitude (west positive) and latitude, degrees.
  virtual void GetStation(double* heightMetres, double* longitude, double* latitude) const = 0;
  virtual int GetPassFlags() const = 0;
};

class CSGP4Navigation : public CNavigation {
 public:
  CSGP4Navigation();
  CSGP4Navigation(const CSGP4Navigation& other);
  CSGP4Navigation& operator=(const CSGP4Navigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  CSGP4Navigation& operator=(const CNavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  ~CSGP4Navigation() override = default;

  void Serialize(CArchive& ar) override;
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  // The source must be an IPolarOrbiterSource; false for any other or when
  // its elements cannot be propagated.
  bool Initialise(const IReceivedImage* source, void* extra) override;
  int GetRawWidth() const override;
  int GetRawHeight() const override;
  bool GetColumnRange(int* first, int* last) const override;
  bool GetLineRange(int* first, int* last) const override;
  bool IsColumnReversed() const override;
  bool IsLineReversed() const override { return track.lineOrder == 0; }
  bool IsColumnInImage(int column) const override { return left <= column && column < right; }
  bool IsLineInImage(int line) const override { return top <= line && line < bottom; }
  bool DisplayToImage(int x, int y, int out[2]) const override;
  bool ImageToDisplay(double column, double line, double* x, double* y) const override;
  bool ImageToDisplay(int column, int line, int out[2]) const override;
  bool ImageToLatLon(int column, int line, double* latitude, double* longitude) const override;
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override;
  using CNavigation::LatLonToImage;

  TOrbitTrack track;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t mirror = 0;
  TStationBlock station;
  TOrbitRequest request;
  TDateBlock date;
  std::int32_t lineRate = 6;

 private:
  void CopyFields(const CSGP4Navigation& other);
  mutable CPredSGP4 m_engine;
  mutable bool m_trackLoaded = false;
};
