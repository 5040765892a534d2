/*
 * Sorts channels 0 and 1 as visible and 2 to 4 as infra-red, and follows the family's stored
 * record with a version number that is not examined.
 */
#include "satdata/SeaWiFSCalibration.h"

CSeaWiFSCalibration::CSeaWiFSCalibration() : CBaseAVHRRCalibration(CALIBRATION_SEAWIFS, "SeaWiFS") {}

void CSeaWiFSCalibration::Serialize(CArchive& ar) {
  CBaseAVHRRCalibration::Serialize(ar);
  std::int32_t version = 1;
  ExchangeField(ar, version);
}

int CSeaWiFSCalibration::ChannelToBand(int channelIndex) const {
  if (channelIndex == 0 || channelIndex == 1) return BAND_VISIBLE;
  if (channelIndex >= 2 && channelIndex <= 4) return BAND_INFRARED;
  return BAND_UNKNOWN;
}
