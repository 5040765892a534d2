#pragma once
// SGP4 orbit prediction (near-earth model, WGS-72 constants) from two-line
// elements: the satellite's position and velocity, its sub-satellite point
// and its view from a ground station.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The request the element record fills and the orbit engine reads.
struct TOrbitRequest {
  std::int16_t startHour = 0, startMinute = 0, startSecond = 0;
  std::int16_t passFlags = 0;  // bit 0: lines are in forward order
  std::int16_t pixels = 0;
  std::int16_t lines = 0;
  float swath = 0.0f;  // maximum scan angle, degrees
  std::int16_t lineRate = 0;  // lines per second
  std::int16_t timeWindow[4] = {0, 0, 0, 0};
  std::int16_t newElements = 0;  // 1: initialise from the elements on the next call
  std::int16_t unusedFlag1 = 0, unusedFlag2 = 0, unusedFlag3 = 0;
  double timeOffset = 0.0;  // minutes taken off every propagation time
  double inclination = 0.0;  // radians
  double rightAscension = 0.0;
  double argumentOfPerigee = 0.0;
  double eccentricity = 0.0;
  double meanAnomaly = 0.0;
  double meanMotion = 0.0;  // radians per minute
  double meanMotionDerivative = 0.0;  // radians per minute squared
  double secondTerm = 0.0;
  double dragTerm = 0.0;  // B*, per earth radius
  double epoch = 0.0;  // YYDDD.DDDDDDDD
  double standardMagnitude = 0.0;
};

// The element record a received polar-orbiter file carries.
class CSatelliteElements {
 public:
  // Reads a two-line element set; false for lines that are not one (wrong
  // line numbers, short lines, fields that are not finite numbers, an epoch
  // or catalogue number out of its range).
  bool ReadTwoLineElements(const std::string& line1, const std::string& line2);
  // Fills an orbit request; false for a null target or elements the
  // near-earth model cannot propagate (see CanPropagate).
  bool GetSGP4Elements(TOrbitRequest* request) const;
  // Eccentricity in [0, 1), mean motion above 0 and a period below 225
  // minutes (the model has no deep-space terms), a line rate above 0, and an
  // epoch with a two-digit year (0 to 99999.99...).
  bool CanPropagate() const;

  std::string name;
  int catalogueNumber = 0;
  double epoch = 0.0;  // YYDDD.DDDDDDDD
  double meanMotionDerivative = 0.0;  // revolutions per day squared (first derivative / 2 as in the element set)
  double secondTerm = 0.0;  // revolutions per day cubed
  double dragTerm = 0.0;
  double inclination = 0.0;  // degrees
  double rightAscension = 0.0;
  double eccentricity = 0.0;
  double argumentOfPerigee = 0.0;
  double meanAnomaly = 0.0;
  double meanMotion = 0.0;  // revolutions per day
  double swath = 55.4;  // degrees
  int lineRate = 6;
};

constexpr int kMaxTrackLines = 10920;

struct TPassMapSettings;

// The image track: per image line the sub-satellite point on the ellipsoid
// (earth-fixed, km), the along-track step from the line before and the
// cross-track scan direction.
struct TOrbitTrack {
  TOrbitTrack();
  std::int16_t kind = 0;  // 0, 2, 3 or 5 from the received file; 1 an APT-style track
  std::int16_t lines = 0;
  std::int16_t pixels = 0;
  std::int16_t reserved = 0;
  double pixelFactor = 1.0;
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<double, 3>> steps;
  std::vector<std::array<double, 3>> scanVectors;
  std::vector<std::int16_t> heights;  // km above the ellipsoid
  double swathSine = 0.0, swathCosine = 0.0;
  std::int16_t lineOrder = 0;  // 1: lines in forward time order
};

// Station block: height (km), longitude and latitude (degrees) as "%.4f"
// texts, and a time offset in minutes.
struct TStationBlock {
  char height[12] = {};
  char longitude[12] = {};
  char latitude[12] = {};
  double timeOffset = 0.0;
};

// Date block: the acquisition date as texts, the image start, and what the
// engine reports of the satellite at that time.
struct TDateBlock {
  char year[12] = {};
  char month[12] = {};
  char day[12] = {};
  double imageStart = 0.0;  // milliseconds of the day
  std::int32_t satelliteHeight = 0;  // km
  double azimuth = 0.0, elevation = 0.0;  // degrees, from the station
  double subSatelliteLatitude = 0.0;
  double subSatelliteLongitude = 0.0;  // degrees, counted westward
};

struct Sgp4State {
  double position[3];  // km, true equator, mean equinox
  double velocity[3];  // km/s
};

class CPredSGP4 {
 public:
  // Earth equatorial radius (km) and flattening of the model.
  static constexpr double kEarthRadius = 6378.135;
  static constexpr double kFlattening = 0.00335278;

  // Initialises the model from a request's elements; false (and nothing
  // initialised) for elements it cannot propagate.
  bool Initialise(const TOrbitRequest& request);
  bool IsInitialised() const { return m_initialised; }
  // Position and velocity minutes after the element epoch.
  bool Propagate(double minutesSinceEpoch, Sgp4State* state) const;
  // Minutes of Julian date of the element epoch.
  double EpochMinutes() const { return m_epochMinutes; }

  // Minutes of Julian date (JD x 1440) of a YYDDD.DDDDDDDD epoch; NaN for a
  // number that is not one.
  static double EpochToMinutes(double epoch);
  // Julian day number of a calendar date.
  static long JulianDayNumber(int year, int month, int day);
  // Greenwich sidereal angle (radians) at minutes of Julian date.
  static double SiderealAngle(double minutes);
  // Sub-satellite latitude and longitude (degrees, east positive) and height
  // (km) of a position at minutes of Julian date.
  static void SubSatellitePoint(const double position[3], double minutes, double* latitude, double* longitude,
                                double* height);
  // Azimuth and elevation (degrees) and range (km) of a position seen from a
  // station (geodetic latitude, longitude east positive, height km).
  static void LookAngles(const double position[3], double minutes, double latitude, double longitude,
                         double height, double* azimuth, double* elevation, double* range);

  // Earth-fixed station (geodetic latitude, longitude east positive, height
  // km) in the satellite's frame at minutes of Julian date, km.
  static void StationPosition(double minutes, double latitude, double longitude, double height, double out[3]);
  // The Sun's geocentric position (astronomical units, equator and equinox
  // of date) at minutes of Julian date: the mean of its positions three
  // days before and after.
  static void SunPosition(double minutes, double sun[3]);
  // The Sun's elevation above the horizon the satellite sees (its elevation
  // over the local horizontal plus the dip of the horizon), whole degrees:
  // above 0 the satellite is in sunlight.
  static int SunElevationFromSatellite(const double position[3], const double sun[3]);
  // Visual magnitude of the satellite seen from a station: its standard
  // magnitude (at 1000 km, half lit) corrected for range and phase.
  static double Brightness(const double position[3], const double station[3], const double sun[3],
                           double standardMagnitude);
  // What the last SetElements found at the image start.
  double GetBrightness() const { return m_brightness; }
  int GetSunElevation() const { return m_sunElevation; }

  // Initialises the model when the request asks for it (and clears the
  // request's flag), propagates to the image start and fills the date
  // block's results. 0, or -1 when the elements cannot be propagated.
  int SetElements(const TStationBlock& station, TOrbitRequest* request, TDateBlock* date);
  // Builds the image track from the line-time table; false when the model is
  // not initialised or a line cannot be propagated. With a file name it also
  // records the pass map there (default settings without them); false too
  // when that fails.
  bool ComputeTrack(const TOrbitRequest& request, TOrbitTrack* track, const char* passMapFile = nullptr,
                    const TPassMapSettings* mapSettings = nullptr);
  // Latitude and longitude (degrees, longitude counted westward) of an image
  // pixel on a track; false when the track cannot place it.
  static bool PixelToLatLon(int pixel, int line, const TOrbitTrack& track, float* latitude, float* longitude);
  // Pixel and line of a point (longitude east positive) on the loaded track;
  // both 10000 when the point is not in the image.
  void LatLonToPixel(float latitude, float longitude, std::int16_t* pixel, std::int16_t* line) const;
  // The same to a fraction of a pixel and line, the pixel numbered as
  // PixelToLatLon numbers it (the inverse of it); `stepLine` is the whole
  // line LatLonToPixel answers. False when the point is not in the image.
  bool LatLonToTrackPixel(double latitude, double longitude, double* pixel, double* line,
                          int* stepLine = nullptr) const;
  void LoadTrack(const TOrbitTrack& track) { m_track = track; m_trackLoaded = true; }
  void FreeTrack() { m_track = TOrbitTrack(); m_trackLoaded = false; }
  // Milliseconds of the day of a line; lines past the table are clamped.
  void SetLineTime(int line, std::int32_t milliseconds);
  void ClearLineTimes();
  std::int32_t GetLineTime(int line) const;
  // The swath angle; source 1 reads the orbit-tracking program's settings.
  static double GetSwathWidth(double defaultWidth, int kind, int source);

 private:
  // Minutes of Julian date of a line's time.
  double LineMinutes(const TOrbitRequest& request, int index, double dayStart) const;

  std::vector<std::int32_t> m_lineTimes = std::vector<std::int32_t>(kMaxTrackLines, 0);
  TOrbitTrack m_track;
  bool m_trackLoaded = false;
  double m_dayStartMinutes = 0.0;
  double m_brightness = 0.0;
  int m_sunElevation = 0;
  bool m_initialised = false;
  bool m_simple = false;
  double m_epochMinutes = 0.0;
  double m_inclination = 0, m_node = 0, m_perigee = 0, m_eccentricity = 0, m_meanAnomaly = 0, m_bstar = 0;
  double m_meanMotion = 0, m_semiMajorAxis = 0;
  double m_cosio = 0, m_sinio = 0, m_x3thm1 = 0, m_x1mth2 = 0, m_x7thm1 = 0;
  double m_eta = 0, m_c1 = 0, m_c4 = 0, m_c5 = 0, m_d2 = 0, m_d3 = 0, m_d4 = 0;
  double m_xmdot = 0, m_omgdot = 0, m_xnodot = 0, m_omgcof = 0, m_xmcof = 0, m_xnodcf = 0;
  double m_t2cof = 0, m_t3cof = 0, m_t4cof = 0, m_t5cof = 0, m_xlcof = 0, m_aycof = 0, m_delmo = 0, m_sinmo = 0;
};
