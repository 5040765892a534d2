#pragma once
// The SeaWiFS member of the AVHRR family: a shell whose table comes only
// from a stored record or a copy.
#include "satdata/AVHRRCalibration.h"

class CSeaWiFSCalibration : public CBaseAVHRRCalibration {
 public:
  CSeaWiFSCalibration();
  void Serialize(CArchive& ar) override;
  bool IsTelemetryKind(int kind) const override { return kind == 2; }
  int ChannelToBand(int channelIndex) const override;
};
