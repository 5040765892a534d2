/*
 * Writes one GOES channel as a CineSat set: a PGM image with calibration, projection and header
 * text beside it. While WriteImage writes the rows, it also collects a temperature for the counts
 * it meets and an earth position on the image's diagonal, so the calibration and projection can
 * only be built after that loop. CompleteTable then closes the gaps between the collected
 * temperatures. The four files are staged first and handed to one CSafeFileSet, whose Commit comes
 * last. The count table is a member cleared at the start of each WriteImage, so it belongs to the
 * latest call, even a failed one.
 */
#include "ingest/CinesatExporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/PLBmp.h"
#include "ingest/GvarTemperature.h"
#include "platform/files/SafeSave.h"
#include "station/Paths.h"

namespace {

// Numbers in these files read the same whatever the user's locale.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string Integer(long long value) { return std::to_string(value); }

// An error number of 0 is reported as a general I/O error, since its own text would read like
// success.
std::string ErrorText(int error) { return std::strerror(error ? error : EIO); }

// One row's pixel on the image's diagonal with its earth position. An x of -1 marks a row without
// one, and the degrees start at -400, outside the range of real coordinates.
struct SamplePoint {
  int x = -1, y = -1;
  double latitude = -400.0, longitude = -400.0;
};

// Replaces the last three characters and keeps the dot before them, so "a.pgm" with "cal" gives
// "a.cal". The name must therefore end in a three-letter extension.
std::string WithExtension(const std::string& name, const char* extension) {
  const std::size_t keep = name.size() >= 3 ? name.size() - 3 : 0;
  return name.substr(0, keep) + extension;
}

}  // namespace

std::string CCinesatExporter::SetFileName(std::string name) {
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
}

// WriteImage picks these paths by position, so their order must stay as it is.
std::vector<std::string> CCinesatExporter::SetFilePaths(const std::string& imagePath) {
  return {imagePath, WithExtension(imagePath, "cal"), WithExtension(imagePath, "prj"), WithExtension(imagePath, "hdr")};
}

std::string CCinesatExporter::SatelliteName(int satellite) {
  if (satellite >= 8 && satellite <= 15) return "GOES" + std::to_string(satellite);
  return "Unknown";
}

// Two channels change their band name at satellite 12: channel 5 is IR120 on satellite 11 and
// IR133 on satellite 12.
std::string CCinesatExporter::BandName(int channel, int satellite) {
  switch (channel) {
    case 1: return "VIS007";
    case 2: return "NIR039";
    case 3: return satellite < 12 ? "WV068" : "WV070";
    case 4: return "IR107";
    case 5: return satellite < 12 ? "IR120" : "IR133";
    default: return "Unknown";
  }
}

std::string CCinesatExporter::MakeFileName(const FILESNODE* record) {
  if (!record) return "Untitled";
  const CGVARNavigation& n = record->navigation;
  char extents[64];
  std::snprintf(extents, sizeof extents, "%05d%05d%05d%05d", static_cast<int>(n.firstLine),
                static_cast<int>(n.lastLine), static_cast<int>(n.firstColumn), static_cast<int>(n.lastColumn));
  return SatelliteName(record->satellite) + "_" + BandName(record->redChannel, record->satellite) + "_" + extents +
         "_" + record->imageTime.FormatUtc("%y%m%d%H%M") + ".pgm";
}

void CCinesatExporter::Fail(const std::string& text) {
  if (m_log) m_log(text);
}

// Here s is the first entry not yet settled, g the index just after the latest zero, and p the
// value the next ramp starts from. With only t[4] = 20 and t[8] = 10 set, entries 0 to 3 become
// 20, entries 5 to 7 become 17.5, 15 and 12.5, and those from 9 on become 10. A table without
// zeros is left unchanged.
void CCinesatExporter::CompleteTable(CountTable* table) {
  if (!table) return;
  CountTable& t = *table;
  constexpr float kNone = 1000.0f;
  float p = kNone;
  int s = 0, g = 0;
  for (int k = 0; k < kCounts; ++k) {
    if (t[k] == 0.0f) {
      g = k + 1;
      continue;
    }
    if (g == 0) continue;
    // A gap ended at k.
    float v = t[k];
    // The first ramp has no earlier value, so it starts at the one that ended the gap.
    if (p == kNone) p = v;
    int e = g;
    // If a later entry is larger than the one that ended the gap, the ramp runs on to the first
    // such entry and overwrites known entries on the way. After 20 at index 4, the entries 10 at 8
    // and 15 at 12 give a single ramp from 20 to 15 over indexes 5 to 11.
    if (k < kCounts - 1) {
      for (int x = k + 1; x < kCounts; ++x) {
        const float next = t[x] == 0.0f ? v : t[x];
        if (next > v) {
          // Met only at the very end, the larger entry does not count.
          if (x < kCounts - 1) {
            e = x;
            v = t[x];
            k = x;
          }
          break;
        }
      }
    }
    const int n = e - s;
    // The n entries lie between both end values, hence n + 1 steps: from 20 to 10 over three
    // entries the step is -2.5.
    const float step = (v - p) / static_cast<float>(n + 1);
    for (int m = 0; m < n; ++m) {
      p += step;
      t[s + m] = p;
    }
    p = n > 0 ? t[e] : t[s];
    s = k + 1;
    g = 0;
  }
  // Zeros at the end have nothing to ramp to and repeat the last value. In a table of zeros alone
  // p is still 1000, which then fills it.
  if (g > 0)
    for (int k = s; k < kCounts; ++k) t[k] = p;
}

bool CCinesatExporter::WriteImage(const std::string& pathIn, PLBmp* bitmap, FILESNODE* record,
                                  std::optional<std::int64_t> modified) {
  m_table.fill(0.0f);
  std::string folder, name;
  GetFileNameFromPath(pathIn, &name);
  if (pathIn.find_last_of("/\\") != std::string::npos) GetFolderFromPath(pathIn, &folder);
  name = SetFileName(name);
  if (name.empty()) {
    Fail("No CineSat file name in " + pathIn);
    return false;
  }
  std::string imagePath;
  if (!CheckFolder(folder, name, &imagePath, true)) {
    Fail("Could not create the CineSat folder " + folder + " - " + ErrorText(errno));
    return false;
  }
  if (!bitmap || !record) return false;
  const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
  PLBYTE** lines = bitmap->GetLineArray();
  if (width <= 0 || height <= 0 || !lines) return false;
  const int bytesPerPixel = std::max(1, bitmap->GetBitsPerPixel() / 8);
  // The channel's display value: the red (third) byte of a 32- or 24-bit
  // pixel, the index of an 8-bit grey one.
  const int redOffset = bytesPerPixel >= 3 ? 2 : 0;

  const std::vector<std::string> setPaths = SetFilePaths(imagePath);
  const std::string& calibrationPath = setPaths[1];
  const std::string& projectionPath = setPaths[2];
  const std::string& headerPath = setPaths[3];
  const bool temperatures = record->redChannel >= 3 && record->redChannel <= 5;

  auto image = std::make_unique<CSafeFile>();
  // The blank after 1023 ends the PGM header and the samples follow at once, so this length is
  // also the HeaderBytes value below; a 640 by 480 image gives 16. A maximum above 255 means two
  // bytes a sample, high byte first.
  const std::string pgmHeader = "P5 " + Integer(width) + " " + Integer(height) + " 1023 ";
  std::vector<SamplePoint> points(static_cast<std::size_t>(height));
  {
    if (!image->Open(imagePath) || !image->Write(pgmHeader.data(), pgmHeader.size())) {
      Fail("Could not write " + imagePath + " - " + ErrorText(image->Error()));
      return false;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 2);
    const float rowsPerColumn = static_cast<float>(height) / static_cast<float>(width);
    const GVAR_DETECTOR_RECORD none;
    for (int y = 0; y < height; ++y) {
      // Rows beyond the stored detector records are converted with a default record.
      const GVAR_DETECTOR_RECORD& detector =
          static_cast<std::size_t>(y) < record->rowRecords.size() ? record->rowRecords[y][0] : none;
      // Each count of a row is converted once; later rows overwrite earlier ones.
      std::array<bool, 256> converted{};
      const float diagonal = static_cast<float>(y) / rowsPerColumn;
      // Follows the diagonal from the first pixel: in a 640 by 480 image, row 240 gives column
      // 320. Reference points from distant rows thus usually differ in x as well as in y.
      const int column = std::isfinite(diagonal) ? static_cast<int>(diagonal) : -1;
      const PLBYTE* line = lines[y];
      for (int x = 0; x < width; ++x) {
        const PLBYTE red = line[static_cast<std::size_t>(x) * bytesPerPixel + redOffset];
        // A display value of 200 becomes count 800, stored as bytes 3 and 32. Only multiples of 4
        // up to 1020 are set in the table here, which is why CompleteTable has to fill the entries
        // between.
        const int sample = 4 * red;
        if (temperatures && !converted[red]) {
          converted[red] = true;
          m_table[sample] = GVARCountToTemperature(true, static_cast<std::int16_t>(sample), detector, record->satellite);
        }
        row[2 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(sample >> 8);
        row[2 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(sample & 0xFF);
      }
      if (column >= 0 && column < width) {
        double latitude = 0.0, longitude = 0.0;
        if (record->navigation.DisplayToLatLon(column, y, &latitude, &longitude))
          points[y] = SamplePoint{column, y, latitude, longitude};
      }
      if (!image->Write(row.data(), row.size())) break;
    }
    if (!image->Finish()) {
      Fail("Could not write " + imagePath + " - " + ErrorText(image->Error()));
      return false;
    }
  }

  std::string calibration;
  // Channels 3 to 5 list a temperature for each count from 0 to 1023, one a line; other channels
  // are exported as plain grey values.
  if (temperatures) {
    CompleteTable(&m_table);
    calibration.reserve(12 * kCounts);
    calibration = "CELSIUS\r\n";
    for (float t : m_table) calibration += Fixed(t, 2) + "\r\n";
  } else {
    calibration = "GRAYVALUE 1.0 0.0\r\n";
  }

  // These pointers stay valid because points keeps its size after the image loop.
  const SamplePoint* first = nullptr;
  const SamplePoint* second = nullptr;
  for (const SamplePoint& p : points)
    if (p.x >= 0) {
      first = &p;
      break;
    }
  // The second point is the lowest located row that is at least two below the first and not the
  // last row of the image. If rows 100 to 400 of 480 are located, the points are rows 100 and 400.
  for (int y = height - 2; first && y >= first->y + 2; --y)
    if (points[y].x >= 0) {
      second = &points[y];
      break;
    }
  const int referencePoints = (first ? 1 : 0) + (second ? 1 : 0);
  std::string projection = "Prj.Version\t\t\t3.0\r\n";
  projection += "Prj.Description\t\tGVAR GOES projection\r\n";
  projection += "Prj.Type\t\t\tGEOSAT\r\n";
  projection += "Prj.RefLong\t\t\t" + Fixed(record->navigation.subSatelliteLongitude, 4) + "\r\n";
  projection += "Prj.SatelliteHeight\t42164.000\r\n";
  projection += "Prj.EquatorRadius\t\t6378.168945\r\n";
  projection += "Prj.PolarRadius\t\t6356.583984\r\n";
  projection += "Prj.Width\t\t\t" + Integer(width) + "\r\n";
  projection += "Prj.Height\t\t\t" + Integer(height) + "\r\n";
  projection += "Prj.RefPoints\t\t" + Integer(referencePoints) + "\r\n";
  const SamplePoint* reference[2] = {first, second};
  // A second point exists only if there is a first, so the numbering has no gap and agrees with
  // Prj.RefPoints.
  for (int i = 0; i < 2; ++i) {
    if (!reference[i]) continue;
    const std::string rp = "Prj.RP" + Integer(i + 1);
    projection += rp + "X\t\t\t" + Integer(reference[i]->x) + "\r\n";
    projection += rp + "Y\t\t\t" + Integer(reference[i]->y) + "\r\n";
    projection += rp + "Long\t\t\t" + Fixed(reference[i]->longitude, 4) + "\r\n";
    projection += rp + "Lat\t\t\t" + Fixed(reference[i]->latitude, 4) + "\r\n";
  }

  std::string header = "HeaderBytes\t\t" + Integer(static_cast<long long>(pgmHeader.size())) + "\r\n";
  header += "Width\t\t\t" + Integer(width) + "\r\n";
  header += "Height\t\t" + Integer(height) + "\r\n";
  header += "DataType\t\tUINT10\r\n";
  header += "ByteOrder\t\tBIG_ENDIAN\r\n";

  // The set is put in place only when every file of it is complete.
  CSafeFileSet set;
  if (modified) set.SetModificationTime(*modified);
  set.Add(std::move(image));
  struct Text {
    const std::string* path;
    const std::string* text;
  };
  for (const Text& t : {Text{&calibrationPath, &calibration}, Text{&projectionPath, &projection},
                        Text{&headerPath, &header}}) {
    // Returning on a failure here leaves the set uncommitted, so the finished image is not put in
    // place either.
    std::unique_ptr<CSafeFile> file = StageFileSafely(*t.path, t.text->data(), t.text->size());
    if (!file) {
      Fail("Could not write " + *t.path + " - " + ErrorText(errno));
      return false;
    }
    set.Add(std::move(file));
  }
  if (!set.Commit()) {
    Fail("Could not write " + set.FailedPath() + " - " + ErrorText(set.Error()));
    return false;
  }
  return true;
}
