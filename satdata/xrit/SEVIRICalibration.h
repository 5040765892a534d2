#pragma once
// The linear calibration of the MSG SEVIRI channels: slope and offset from
// the level 1.5 prologue of the repeat cycle, band constants built in.
#include <string>

#include "satdata/LinearCalibration.h"

class CSEVIRICalibration : public CLinearCalibration {
 public:
  CSEVIRICalibration() : CLinearCalibration(CALIBRATION_SEVIRI, "SEVIRI") {}

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void Serialize(CArchive& ar) override;
  std::string GetName() const override;
  bool InitFromImage(const IReceivedImage* source) override { return false; }
  // extra is the received-segment catalogue (CAvailableDataCatalogue); the
  // coefficients come from the repeat cycle's prologue when it is there and
  // whole.
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override;

  // -1 for a name that is no SEVIRI channel.
  static int ChannelIndex(const std::string& channelName);
  // Band constants of channel 0 to 11; 0.0 where the channel has none.
  static double ChannelSolarIrradiance(int index);
  static double ChannelWavenumber(int index);
  static double ChannelA(int index);
  static double ChannelB(int index);
  // The Sun-Earth distance in astronomical units on a day of the year.
  static double SunEarthDistance(int dayOfYear);

  std::string channelName;
};
