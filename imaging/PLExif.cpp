/*
 * Turns an EXIF block into named entries with readable text, and writes the original bytes back to
 * a JPEG. ReadFromJPEG or ReadFromBlock clears the reader and stores the block. ParseIFDs then
 * walks the main directory, the sub directory it points to, and the maker note whose layout
 * depends on the camera make. ReadIFD takes each entry through fixed steps: raw bytes, plain text,
 * formatter, value names, then Add. The steps share m_Pos, m_Base and m_Swap, which the maker note
 * may change, so it has to come last.
 */
#include "imaging/PLExif.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "imaging/PLTextException.h"

namespace {

// Chooses how ApplyFormatter rewrites an entry's plain text. None leaves the text that FormatValue
// produced.
enum class Fmt { None, Decimal, FNumber, Exposure, Shutter, Aperture, Components, CanonImageNo, CanonSerial,
                 CanonFlash, CanonFocus };

// One named value of a tag, compared with the entry's m_Num1 in ApplyMap.
struct ValueName {
  int value;
  const char* name;
};

}  // namespace

// Bytes per component and signedness for one EXIF format code. For the rational formats the size
// covers numerator and denominator together, so it is 8.
struct PLExifFormatRow {
  int size;
  bool isSigned;
};

// One known tag: the short name completes the lookup key, and the description is the text for
// people. Entries keep pointers to these rows, so a row must outlive every entry read with it.
struct PLExifTagRow {
  std::uint16_t tag;
  const char* name;
  const char* description;
  Fmt formatter;
  // Names for values, or a single entry {-1, unit} giving a unit appended after a space.
  std::vector<ValueName> map;
};

// The tags of one directory, with the prefix their keys share. Tag numbers mean different things
// in different directories, so a tag can only be looked up together with its table.
struct PLExifReader::Table {
  const char* prefix;
  std::vector<PLExifTagRow> rows;
  const PLExifTagRow* Row(std::uint16_t tag) const {
    // A linear search, where the first row with the tag wins. Null means an unknown tag, which
    // ReadIFD still keeps under its hexadecimal number.
    for (const PLExifTagRow& r : rows)
      if (r.tag == tag) return &r;
    return nullptr;
  }
};

namespace {

// Indexed directly by the format code, 1 to 12; row 0 only fills the gap. ReadIFD rejects other
// codes before it indexes here. Codes 6, 8, 9 and 10 are the signed integers and signed rational;
// 11 and 12 are the floating-point formats, which are shown as bytes and never taken as numbers.
const PLExifFormatRow kFormats[13] = {{0, false}, {1, false}, {1, false}, {2, false}, {4, false}, {8, false}, {1, true},
                                      {1, false}, {2, true},  {4, true},  {8, true},  {4, false}, {8, false}};

using Table = PLExifReader::Table;

// Prefix and name together form the key that callers pass to Find. ParseIFDs needs
// "Main.ExifOffset", and ReadMakerNote needs "Main.Make" and "Main.Model", so those names cannot
// change on their own. The tables hold vectors and are built at program start, so a reader must
// not be used from another source file's static initialiser.
const Table kMain = {"Main.",
                     {{0x010E, "Desc", "Image Description", Fmt::None, {}},
                      {0x010F, "Make", "Camera Make", Fmt::None, {}},
                      {0x0110, "Model", "Camera Model", Fmt::None, {}},
                      {0x0112, "Ori", "Orientation", Fmt::None, {}},
                      {0x011A, "XRes", "X Resolution", Fmt::None, {}},
                      {0x011B, "YRes", "Y Resolution", Fmt::None, {}},
                      {0x0128, "ResUnit", "Resolution Unit", Fmt::None, {{1, "no-unit"}, {2, "inch"}, {3, "cm"}}},
                      {0x0131, "Software", "Camera Software", Fmt::None, {}},
                      {0x0132, "ModTime", "Last Modification", Fmt::None, {}},
                      {0x013E, "WPoint", "White Point", Fmt::None, {}},
                      {0x013F, "PrimChr", "Primary Chromaticities", Fmt::None, {}},
                      {0x0211, "YCbCrCoef", "YCbCrCoefficients", Fmt::None, {}},
                      {0x0213, "YCbCrPos", "YCbCrPositioning", Fmt::None, {}},
                      {0x0214, "RefBW", "Reference Black/White point", Fmt::None, {}},
                      {0x8298, "Copy", "Copyright", Fmt::None, {}},
                      {0x8769, "ExifOffset", "Sub IFD Offset", Fmt::None, {}}}};

// A formatter and a unit can work together: an exposure of 10/1250 is first rewritten to "1/125"
// and then gets its unit, giving "1/125 s". "Sub.Maker" is the key that makes ParseIFDs look for a
// maker note.
const Table kSub = {
    "Sub.",
    {{0x829A, "Shutter", "Exposure Time", Fmt::Exposure, {{-1, "s"}}},
     {0x829D, "FStop", "F-Stop", Fmt::FNumber, {}},
     {0x8822, "Prog", "Program", Fmt::None,
      {{1, "Manual"}, {2, "Program"}, {3, "Aperture priority"}, {4, "Shutter priority"}, {5, "Slow"}, {6, "Action"},
       {7, "Portrait"}, {8, "Landscape"}}},
     {0x8827, "Iso", "Equivalent ISO speed", Fmt::None, {}},
     {0x9000, "ExifVer", "Exif Version", Fmt::None, {}},
     {0x9003, "OrigTime", "Original Time", Fmt::None, {}},
     {0x9004, "DigTime", "Digitized Time", Fmt::None, {}},
     {0x9101, "CompConfig", "Components Configuration", Fmt::Components, {}},
     {0x9102, "Bpp", "Average compression ratio", Fmt::None, {{1, "Basic"}, {2, "Normal"}, {3, "Fine"}, {4, "Fine"}}},
     {0x9201, "Shuttera", "Shutter Speed", Fmt::Shutter, {}},
     {0x9202, "Aperturea", "Aperture", Fmt::Aperture, {}},
     {0x9203, "Brighta", "Brightness APEX", Fmt::Decimal, {}},
     {0x9204, "Expbiasa", "Exposure Bias APEX", Fmt::Decimal, {}},
     {0x9205, "Maxapa", "Maximum Aperture APEX", Fmt::Aperture, {}},
     {0x9206, "Dist", "Subject Distance", Fmt::Decimal, {{-1, "m"}}},
     {0x9207, "Meter", "Metering Mode", Fmt::None,
      {{0, "Unknown"}, {1, "Average"}, {2, "Center weighted"}, {3, "Spot"}, {4, "Multi-spot"}, {5, "Multi-segment"},
       {6, "Partial"}, {255, "Other"}}},
     {0x9208, "Lights", "Light Source", Fmt::None,
      {{0, "Unknown/cloudy"}, {1, "Daylight"}, {2, "Fluorescent"}, {3, "Tungsten"}, {10, "Flash"},
       {17, "Standard light A"}, {18, "Standard light B"}, {19, "Standard light C"}, {20, "D55"}, {21, "D65"},
       {22, "D75"}}},
     {0x9209, "Flash", "Flash Used", Fmt::None,
      {{0, "No"}, {1, "Yes"}, {5, "Yes, no return detect"}, {7, "Yes, return detected"}, {9, "Yes"}, {16, "No forced"}}},
     {0x920A, "Focal", "Focal Length", Fmt::Decimal, {{-1, "mm"}}},
     {0x927C, "Maker", "Maker Note", Fmt::None, {}},
     {0x9286, "User", "User Comment", Fmt::None, {}},
     {0x9290, "STime", "Subsecond Time", Fmt::None, {}},
     {0x9291, "SOrigTime", "Subsecond Original Time", Fmt::None, {}},
     {0x9292, "SDigTime", "Subsecond Digitized Time", Fmt::None, {}},
     {0xA000, "Flashpix", "Flash Pix Version", Fmt::None, {}},
     {0xA001, "ColorSpace", "Color Space", Fmt::None, {{1, "sRGB"}, {65535, "Uncalibrated"}}},
     {0xA002, "Width", "Image Width", Fmt::None, {}},
     {0xA003, "Height", "Image Height", Fmt::None, {}},
     {0xA004, "SndFile", "Sound File", Fmt::None, {}},
     {0xA005, "ExifIntOff", "Exif Interoperability Offset", Fmt::None, {}},
     {0xA20E, "FPXRes", "Focal Plane X Resolution", Fmt::Decimal, {}},
     {0xA20F, "FPYRes", "Focal Plane Y Resolution", Fmt::Decimal, {}},
     {0xA210, "FPResUnit", "Focal Plane Unit", Fmt::None,
      {{1, "inch"}, {2, "inch"}, {3, "centimeter"}, {4, "milimemeter"}, {5, "micrometer"}}},
     {0xA215, "ExpIndex", "Exposure Index", Fmt::Decimal, {}},
     {0xA217, "SenseMethod", "Sensing Method", Fmt::None, {{2, "1 chip color area"}}},
     {0xA300, "FileSource", "File Source", Fmt::None, {{3, "Digital still camera"}}},
     {0xA301, "SceneType", "Scene Type", Fmt::None, {{1, "Directly photographed"}}},
     {0xA302, "CFAPat", "CFA Pattern", Fmt::None, {}}}};

// For notes that begin directly with a directory. Compare kNikon2, where the same numbers have
// other meanings: tag 0x0003 is the colour mode here and the quality there.
const Table kNikon = {"Nikon.",
                      {{0x0002, "ISO", "Nikon ISO Setting", Fmt::None, {}},
                       {0x0003, "Color", "Nikon Color Mode", Fmt::None, {}},
                       {0x0004, "Quality", "Nikon Quality", Fmt::None, {}},
                       {0x0005, "WhiteBal", "Nikon White Balance", Fmt::None, {}},
                       {0x0006, "Sharp", "Nikon Image Sharpening", Fmt::None, {}},
                       {0x0007, "Focus", "Nikon Focus Mode", Fmt::None, {}},
                       {0x0008, "Flash", "Nikon Flash Setting", Fmt::None, {}},
                       {0x0009, "FlashMode", "Nikon Flash Mode", Fmt::None, {}},
                       {0x000F, "ISOSel", "Nikon ISO Selection", Fmt::None, {}},
                       {0x0080, "ImgAdjust", "Nikon Image Adjustment", Fmt::None, {}},
                       {0x0082, "Adapter", "Nikon Adapter", Fmt::None, {}},
                       {0x0084, "Lens", "Nikon Lens", Fmt::None, {}},
                       {0x0085, "ManFocus", "Nikon Manual Focus Distance", Fmt::Decimal, {}},
                       {0x0086, "DigZoom", "Nikon Digital Zoom", Fmt::Decimal, {}},
                       {0x0088, "AFPos", "Nikon AF Focus Position", Fmt::None, {}}}};

// For notes that begin with the text "Nikon"; ReadMakerNote picks between the two tables by that
// signature alone.
const Table kNikon2 = {"Nikon2.",
                       {{0x0002, "Unknown0002", "Nikon Unknown 0002", Fmt::None, {}},
                        {0x0003, "Quality", "Nikon Quality", Fmt::None, {}},
                        {0x0004, "Color", "Nikon Color Mode", Fmt::None, {}},
                        {0x0005, "ImgAdjust", "Nikon Image Adjustment", Fmt::None, {}},
                        {0x0006, "CCDSens", "Nikon CCD Sensitivity", Fmt::None, {}},
                        {0x0007, "WhiteBal", "Nikon White Balance", Fmt::None, {}},
                        {0x0008, "Focus", "Nikon Focus", Fmt::Decimal, {}},
                        {0x0009, "Unknown0009", "Nikon Unknown 0009", Fmt::None, {}},
                        {0x000A, "DigZoom", "Nikon Digital Zoom", Fmt::Decimal, {}},
                        {0x000B, "Converter", "Nikon Converter", Fmt::None, {}},
                        {0x0F00, "Unknown0F00", "Nikon Unknown 0F00", Fmt::None, {}}}};

// The directory for this table starts 8 bytes into the note, after a signature that is skipped
// without being compared.
const Table kOlympus = {"Oly.",
                        {{0x0200, "SpcMode", "Olympus Special Mode", Fmt::None, {}},
                         {0x0201, "Quality", "Olympus JPEG Quality", Fmt::None, {}},
                         {0x0202, "Macro", "Olympus Macro", Fmt::None, {}},
                         {0x0204, "DigZoom", "Olympus Digital Zoom", Fmt::Decimal, {}},
                         {0x0207, "Software", "Olympus Software Release", Fmt::None, {}},
                         {0x0209, "CameraID", "Olympus Camera ID", Fmt::None, {}},
                         {0x1004, "Flash", "Olympus Flash Mode", Fmt::None, {}},
                         {0x100F, "Sharp", "Olympus Sharpness", Fmt::None, {}},
                         {0x1010, "SharpScale", "Olympus Sharpness Factor", Fmt::None, {}}}};

// CnSet1, CnSet2 and CustomFnc are arrays with many settings packed in one entry. ReadIFD and
// ReadMakerNote refer to them by their full keys, so renaming one here would stop its expansion.
const Table kCanon = {"Canon.",
                      {{0x0001, "CnSet1", "Canon Settings 1", Fmt::None, {}},
                       {0x0004, "CnSet2", "Canon Settings 2", Fmt::None, {}},
                       {0x0006, "ImageType", "Canon Image Type", Fmt::None, {}},
                       {0x0007, "Software", "Canon Firmware Version", Fmt::None, {}},
                       {0x0008, "ImageNo", "Canon Image Number", Fmt::CanonImageNo, {}},
                       {0x0009, "Owner", "Canon Owner Name", Fmt::None, {}},
                       {0x000C, "SerialNo", "Canon Serial Number", Fmt::CanonSerial, {}},
                       {0x000F, "CustomFnc", "Canon Custom Functions", Fmt::None, {}}}};

// The numbers are positions in the CnSet1 array, not directory tags. The prefix is empty because
// ExpandArray builds keys from the array's own key, as in "Canon.CnSet1.Macro".
const Table kCanonSet1 = {"",
                          {{1, "Macro", "Canon Macro Mode", Fmt::None, {}},
                           {4, "Flash", "Canon Flash Mode", Fmt::None, {}},
                           {5, "Drive", "Canon Drive Mode", Fmt::None, {}},
                           {7, "Focus", "Canon Focus Mode", Fmt::None, {}},
                           {10, "ImgSize", "Canon Image Size", Fmt::None, {}},
                           {11, "Shoot", "Canon Shooting Mode", Fmt::None, {}},
                           {13, "Contrast", "Canon Contrast", Fmt::None, {}},
                           {14, "Saturation", "Canon Saturation", Fmt::None, {}},
                           {15, "Sharpness", "Canon Sharpness", Fmt::None, {}},
                           {16, "ISO", "Canon ISO", Fmt::None, {}},
                           {17, "Metering", "Canon Metering Mode", Fmt::None, {}},
                           {19, "AFPoint", "Canon AF Point", Fmt::None, {}},
                           {20, "ExpMode", "Canon Exposure Mode", Fmt::None, {}},
                           {23, "LongFocal", "Canon Long Focal Length", Fmt::None, {}},
                           {24, "ShortFocal", "Canon Short Focal Length", Fmt::None, {}},
                           {25, "FocalUnits", "Canon Focal Units", Fmt::None, {}},
                           {29, "FlashDet", "Canon Flash Details", Fmt::CanonFlash, {}},
                           {32, "FocusMode", "Canon Focus Mode 2", Fmt::None, {}}}};

// Positions in the CnSet2 array, used in the same way as kCanonSet1. Positions without a row are
// dropped on expansion.
const Table kCanonSet2 = {"",
                          {{7, "WhiteBal", "Canon White Balance", Fmt::None, {}},
                           {9, "SeqNo", "Canon Sequence Number", Fmt::None, {}},
                           {14, "AF Point", "Canon AF Point Used", Fmt::CanonFocus, {}},
                           {15, "FlashBias", "Canon Flash Bias", Fmt::None, {}},
                           {19, "SubjectDist", "Canon Subject Distance", Fmt::None, {}}}};

// The numbers are custom function numbers, taken from the high byte of each array element.
// ExpandCustomFunctions applies neither formatters nor value names, so adding either to a row here
// would have no effect by itself.
const Table kCanonCustom = {"CanonCFn.",
                            {{1, "NoiseRed", "Canon Long Exposure Noise Reduction", Fmt::None, {}},
                             {2, "Lock", "Canon Shutter/AE Lock Buttons", Fmt::None, {}},
                             {3, "MirrorLock", "Canon Mirror Lockup", Fmt::None, {}},
                             {4, "TVAVexp", "Canon Tv/Av and Exposure Level", Fmt::None, {}},
                             {5, "AFassist", "Canon AF Assist Light", Fmt::None, {}},
                             {6, "ShuttAv", "Canon Shutter Speed in Av Mode", Fmt::None, {}},
                             {7, "AEBSeq", "Canon AEB Sequence", Fmt::None, {}},
                             {8, "ShuttSync", "Canon Shutter Curtain Sync", Fmt::None, {}},
                             {9, "AFStop", "Canon Lens AF Stop Button", Fmt::None, {}},
                             {10, "FillReduce", "Canon Fill Flash Auto Reduction", Fmt::None, {}},
                             {11, "MenuButt", "Canon Menu Button Return", Fmt::None, {}},
                             {12, "SetButt", "Canon Set Button Function", Fmt::None, {}},
                             {13, "SensClean", "Canon Sensor Cleaning", Fmt::None, {}}}};

// Read with its own byte order and offset base; see the matching branch of ReadMakerNote.
const Table kFuji = {"Fuji.",
                     {{0x0000, "Version", "Fuji Version", Fmt::None, {}},
                      {0x1000, "Quality", "Fuji Quality", Fmt::None, {}},
                      {0x1001, "Sharpness", "Fuji Sharpness", Fmt::None, {}},
                      {0x1002, "WhiteBal", "Fuji White Balance", Fmt::None, {}},
                      {0x1003, "Color", "Fuji Color", Fmt::None, {}},
                      {0x1004, "Contrast", "Fuji Contrast", Fmt::None, {}},
                      {0x1010, "FlashMode", "Fuji Flash Mode", Fmt::None, {}},
                      {0x1011, "FlashStrg", "Fuji Flash Strength", Fmt::Decimal, {}},
                      {0x1020, "Macro", "Fuji Macro", Fmt::None, {}},
                      {0x1021, "Focus", "Fuji Focus Mode", Fmt::None, {}},
                      {0x1022, "Unknown1022", "Fuji Unknown 1022", Fmt::None, {}},
                      {0x1023, "Unknown1023", "Fuji Unknown 1023", Fmt::None, {}},
                      {0x1030, "SlowSnyc", "Fuji Slow Sync", Fmt::None, {}},
                      {0x1031, "Picture", "Fuji Picture Mode", Fmt::None, {}},
                      {0x1032, "Unknown1032", "Fuji Unknown 1032", Fmt::None, {}},
                      {0x1100, "Sequence", "Fuji Sequence", Fmt::None, {}},
                      {0x1101, "Unknown1101", "Fuji Unknown 1101", Fmt::None, {}},
                      {0x1200, "Unknown1200", "Fuji Unknown 1200", Fmt::None, {}},
                      {0x1300, "BlurWarn", "Fuji Blur Warning", Fmt::None, {}},
                      {0x1301, "FocusWarn", "Fuji Focus Warning", Fmt::None, {}},
                      {0x1302, "AEWarn", "Fuji Exposure Warning", Fmt::None, {}}}};

// The directory begins at the first byte of the note, so no signature is skipped.
const Table kCasio = {"Casio.",
                      {{0x0001, "RecordMode", "Casio Recording Mode", Fmt::None, {}},
                       {0x0002, "Quality", "Casio Quality", Fmt::None, {}},
                       {0x0003, "FocusMode", "Casio Focus Mode", Fmt::None, {}},
                       {0x0004, "FlashMode", "Casio Flash Mode", Fmt::None, {}},
                       {0x0005, "FlasIntense", "Casio Flash Intensity", Fmt::None, {}},
                       {0x0006, "ObjDist", "Casio Object Distance", Fmt::None, {}},
                       {0x0007, "WhiteBal", "Casio White Balance", Fmt::None, {}},
                       {0x0008, "Unknown0008", "Casio Unknown 0008", Fmt::None, {}},
                       {0x0009, "Unknown0009", "Casio Unknown 0009", Fmt::None, {}},
                       {0x000A, "DigZoom", "Casio Digital Zoom", Fmt::None, {}},
                       {0x000B, "Sharpness", "Casio Sharpness", Fmt::None, {}},
                       {0x000C, "Contrast", "Casio Contrast", Fmt::None, {}},
                       {0x000D, "Saturation", "Casio Saturation", Fmt::None, {}},
                       {0x000E, "Unknown000E", "Casio Unknown 000E", Fmt::None, {}},
                       {0x000F, "Unknown000F", "Casio Unknown 000F", Fmt::None, {}},
                       {0x0010, "Unknown0010", "Casio Unknown 0010", Fmt::None, {}},
                       {0x0011, "Unknown0011", "Casio Unknown 0011", Fmt::None, {}},
                       {0x0012, "Unknown0012", "Casio Unknown 0012", Fmt::None, {}},
                       {0x0013, "Unknown0013", "Casio Unknown 0013", Fmt::None, {}},
                       {0x0014, "CCDSense", "Casio CCD Sensitivity", Fmt::None, {}},
                       {0x0015, "Unknown0015", "Casio Unknown 0015", Fmt::None, {}},
                       {0x0016, "Enhancement", "Casio Enhancement", Fmt::None, {}},
                       {0x0017, "Filter", "Casio Filter", Fmt::None, {}},
                       {0x0018, "FocFrmLoc", "Casio AF Point", Fmt::None, {}},
                       {0x0019, "CCDSense", "Casio CCD Sensitivity 2", Fmt::None, {}},
                       {0x001A, "Unknown001A", "Casio Unknown 001A", Fmt::None, {}},
                       {0x0100, "MeterMode", "Casio Metering Mode", Fmt::None, {}},
                       {0x0101, "EVShift", "Casio EV Shift", Fmt::None, {}},
                       {0x0102, "Unknown0102", "Casio Unknown 0102", Fmt::None, {}},
                       {0x0103, "Aperture", "Casio Aperture", Fmt::None, {}},
                       {0x0104, "RecordMode2", "Casio Recording Mode 2", Fmt::None, {}},
                       {0x0105, "Composition", "Casio Composition", Fmt::None, {}},
                       {0x0106, "ExpMode", "Casio Exposure Mode", Fmt::None, {}},
                       {0x0107, "Unknown0107", "Casio Unknown 0107", Fmt::None, {}}}};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, and a char above 127 may be negative, hence the
  // cast.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Formats a single number. snprintf cuts off anything that does not fit the buffer instead of
// overrunning it.
std::string Printf(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Makes text for display: it ends at the first zero byte, which also drops the padding cameras
// add, and control characters become visible escapes. A byte of 0x1f turns into the five
// characters \0x1f. Bytes from 127 up pass through unchanged, with no conversion of their
// encoding.
std::string Text(const std::vector<PLBYTE>& raw) {
  std::string out;
  for (PLBYTE c : raw) {
    if (c == 0) break;
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 32) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\0x%02x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

// Data of undefined type is shown as text when every byte is printable, zero or a common control
// character, so version bytes '0','2','2','0' read "0220". Otherwise up to 16 bytes appear in
// hexadecimal: 1, 2, 3, 0 gives "{ 01 02 03 00 }". Empty data gives an empty text.
std::string Bytes(const std::vector<PLBYTE>& raw) {
  const bool printable = std::all_of(raw.begin(), raw.end(), [](PLBYTE c) {
    return (c >= 32 && c <= 127) || c == 0 || c == 8 || c == 9 || c == 10 || c == 13;
  });
  if (printable) return Text(raw);
  std::string out = "{ ";
  char buf[8];
  for (std::size_t i = 0; i < raw.size() && i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%02x ", raw[i]);
    out += buf;
  }
  // Shows that the listing was cut short.
  if (raw.size() > 16) out += "... ";
  return out + "}";
}

// Sets the plain text and the numbers from the raw bytes. ApplyFormatter and ApplyMap work on
// m_Num1 and m_Num2, so this has to run before them. If the raw bytes are missing, the numbers
// keep their defaults and the text stays empty.
void FormatValue(PLExifEntry& e) {
  const std::vector<PLBYTE>& raw = e.m_Raw;
  const int size = kFormats[e.m_Format].size;
  const bool isSigned = kFormats[e.m_Format].isSigned;
  // Values are in host order here (swapped on reading).
  const auto component = [&](std::size_t at, int n) -> std::int64_t {
    std::uint64_t v = 0;
    // Only n bytes are filled and the rest stay zero. This places the value correctly on a
    // little-endian host, the order ReadIFD swaps to.
    std::memcpy(&v, raw.data() + at, std::size_t(n));
    if (isSigned) {
      // Moves the value's sign bit to the top and back to extend it: for two bytes 0xFFFE the
      // shift is 48 and the result is -2.
      const int shift = 64 - 8 * n;
      return std::int64_t(v << shift) >> shift;
    }
    return std::int64_t(v);
  };
  switch (e.m_Format) {
    case 2:
      e.m_Value = Text(raw);
      break;
    case 5:
    case 10:
      // Only the first ratio of an array is kept, for example "28/10". m_HasNum2 tells the
      // formatters that there is a denominator.
      if (raw.size() >= 8) {
        e.m_Num1 = component(0, 4);
        e.m_Num2 = component(4, 4);
        e.m_HasNum2 = true;
        e.m_Value = std::to_string(e.m_Num1) + "/" + std::to_string(e.m_Num2);
      }
      break;
    case 7:
    case 11:
    case 12:
      e.m_Value = Bytes(raw);
      // Gives undefined data a number as well, so that single-byte tags can be matched by value
      // names: a FileSource byte of 3 finds "Digital still camera".
      if (!raw.empty()) e.m_Num1 = raw.back();
      break;
    // Integer formats. An array shows just its first element here; the arrays whose other elements
    // matter are expanded afterwards from m_Raw.
    default:
      if (raw.size() >= std::size_t(size)) {
        e.m_Num1 = component(0, size);
        e.m_Value = std::to_string(e.m_Num1);
      }
      break;
  }
}

// Replaces the plain text with a form suited to the tag. The numbers are left alone, so ApplyMap
// can still match them. Entries without a known tag keep their plain text.
void ApplyFormatter(PLExifEntry& e) {
  if (!e.m_pTag) return;
  const double n = double(e.m_Num1), d = double(e.m_Num2);
  // Guards every division below. A ratio with a zero denominator keeps its plain form, such as
  // "1/0".
  const bool ratio = e.m_HasNum2 && e.m_Num2 != 0;
  char buf[64];
  switch (e.m_pTag->formatter) {
    case Fmt::None: break;
    case Fmt::Decimal:
      // %g drops trailing zeros: 350/10 gives "35" and 56/10 gives "5.6".
      if (ratio) e.m_Value = Printf("%g", n / d);
      break;
    case Fmt::FNumber:
      if (ratio) e.m_Value = Printf("f%.1f", n / d);
      break;
    case Fmt::Exposure:
      if (!ratio) break;
      // One second or more is shown as a number, so 20/10 gives "2". Shorter times are reduced to
      // 1/x by integer division: 10/1250 gives "1/125" and 3/10 gives "1/3". Numerators 0 and 1
      // keep the plain text, which avoids dividing by zero and is already in the right form.
      if (e.m_Num1 >= e.m_Num2)
        e.m_Value = Printf("%g", n / d);
      else if (e.m_Num1 != 0 && e.m_Num1 != 1)
        e.m_Value = "1/" + std::to_string(e.m_Num2 / e.m_Num1);
      break;
    case Fmt::Shutter:
      // The stored value is a base-2 logarithm of the speed: 7/1 gives 2 to the 7th, shown as
      // "1/128 s". The unit is part of this text because the tag's row has no unit entry.
      if (ratio) e.m_Value = "1/" + Printf("%.0f", std::pow(2.0, n / d)) + " s";
      break;
    case Fmt::Aperture:
      // The stored value counts steps of the square root of 2, so 4/1 gives "f4.0".
      if (ratio) e.m_Value = Printf("f%.1f", std::pow(1.4142, n / d));
      break;
    case Fmt::Components: {
      std::string out;
      static const char* letters[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
      // Each byte names one channel: 1, 2, 3, 0 gives "YCbCr", where 0 adds nothing. Codes above 6
      // lie outside the letters array and are printed as numbers. This reads m_Raw, so ReadIFD may
      // clear it only after the formatters have run.
      for (std::size_t i = 0; i < e.m_Raw.size() && i < 4; ++i) {
        const PLBYTE c = e.m_Raw[i];
        if (c <= 6) {
          out += letters[c];
        } else {
          std::snprintf(buf, sizeof buf, " %d", c);
          out += buf;
        }
      }
      e.m_Value = out;
      break;
    }
    case Fmt::CanonImageNo:
      // The last four decimal digits are the picture and the digits before them the folder:
      // 1181861 gives "118-1861".
      std::snprintf(buf, sizeof buf, "%03lld-%04lld", (long long)(e.m_Num1 / 10000), (long long)(e.m_Num1 % 10000));
      e.m_Value = buf;
      break;
    case Fmt::CanonSerial:
      // The upper 16 bits are printed as four hexadecimal digits and the lower 16 as five decimal
      // ones: 0x05603039 gives "056012345".
      std::snprintf(buf, sizeof buf, "%04X%05u", unsigned((e.m_Num1 >> 16) & 0xFFFF), unsigned(e.m_Num1 & 0xFFFF));
      e.m_Value = buf;
      break;
    case Fmt::CanonFlash: {
      std::string out;
      // The bits are independent, so several phrases can be joined. With none of them set the text
      // becomes empty.
      if (e.m_Num1 & (1 << 14)) out += "External E-TTL ";
      if (e.m_Num1 & (1 << 13)) out += "Internal Flash ";
      if (e.m_Num1 & (1 << 11)) out += "FP sync used ";
      if (e.m_Num1 & (1 << 4)) out += "FP sync enabled ";
      e.m_Value = out;
      break;
    }
    case Fmt::CanonFocus: {
      std::string out;
      // The upper four bits must hold something before the lower twelve are taken as a position:
      // 0x3001 gives "Centre", while 0x0001 gives an empty text.
      if (e.m_Num1 & 0xF000) {
        switch (e.m_Num1 & 0x0FFF) {
          case 0: out = "Right"; break;
          case 1: out = "Centre"; break;
          case 2: out = "Left"; break;
          default: break;
        }
      }
      e.m_Value = out;
      break;
    }
  }
}

// Applies the tag's value names or its unit. It runs after ApplyFormatter so that a unit follows
// the formatted number.
void ApplyMap(PLExifEntry& e) {
  if (!e.m_pTag || e.m_pTag->map.empty()) return;
  const std::vector<ValueName>& map = e.m_pTag->map;
  // A first entry of -1 marks a unit, which is appended to both texts: "35" becomes "35 mm" in
  // m_Value, and "350/10" becomes "350/10 mm" in m_Value2.
  if (map[0].value == -1) {
    e.m_Value += std::string(" ") + map[0].name;
    e.m_Value2 += std::string(" ") + map[0].name;
    return;
  }
  // A match replaces both texts. A number without a name keeps the text it has.
  for (const ValueName& v : map)
    if (v.value == e.m_Num1) {
      e.m_Value = v.name;
      e.m_Value2 = v.name;
      return;
    }
}

}  // namespace

const char* PLExifEntry::GetDescription() const { return m_pTag ? m_pTag->description : ""; }

// Puts everything back to the empty state, including m_Base and m_Swap, which a maker note may
// have changed during the last read.
void PLExifReader::Clear() {
  m_Data.clear();
  m_Segments.clear();
  m_Pos = m_Base = 0;
  m_Swap = false;
  m_All.clear();
  m_Main.clear();
  m_Sub.clear();
  m_Maker.clear();
  m_Map.clear();
}

std::uint16_t PLExifReader::Get16(std::size_t at) const {
  // Directory positions come from the data itself, so every read is checked. The exception ends
  // the whole parse, except within a maker note, where ParseIFDs catches it.
  if (!Has(at, 2)) throw PLExifException("EXIF data ends inside a directory");
  return m_Swap ? std::uint16_t((m_Data[at] << 8) | m_Data[at + 1]) : std::uint16_t(m_Data[at] | (m_Data[at + 1] << 8));
}

std::uint32_t PLExifReader::Get32(std::size_t at) const {
  if (!Has(at, 4)) throw PLExifException("EXIF data ends inside a directory");
  const PLBYTE* p = m_Data.data() + at;
  // The bytes are widened before shifting, so a high byte of 0x80 or more does not shift into the
  // sign of an int.
  return m_Swap ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                : std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                      (std::uint32_t(p[3]) << 24);
}

namespace {

// The six-byte signature separates EXIF from other users of the APP1 marker, such as XMP. Null or
// short data is simply not EXIF.
bool IsExifBlock(const PLBYTE* data, std::size_t size) {
  static const PLBYTE header[6] = {'E', 'x', 'i', 'f', 0, 0};
  return data && size >= 6 && std::memcmp(data, header, 6) == 0;
}

}  // namespace

void PLExifReader::ReadFromJPEG(j_decompress_ptr cinfo) {
  // A file may carry XMP or other APP1 segments beside the EXIF one, before or after it.
  jpeg_saved_marker_ptr exif = nullptr;
  std::vector<std::vector<PLBYTE>> segments;
  // libjpeg lists only the markers it was told to keep, so jpeg_save_markers must have been called
  // for APP1 before the header was read.
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    // If several segments carry the signature, the last one is parsed. All APP1 segments are
    // copied, so that WriteToJPEG can pass them on.
    if (IsExifBlock(m->data, m->data_length)) exif = m;
    segments.emplace_back(m->data, m->data + m->data_length);
  }
  if (exif)
    ReadFromBlock(exif->data, exif->data_length);
  else
    Clear();
  // Set only now because both branches above clear m_Segments.
  m_Segments = std::move(segments);
}

// Data without the signature leaves the reader empty and is not an error. A damaged main or sub
// directory throws, but the entries read up to that point and the copied block remain.
void PLExifReader::ReadFromBlock(const PLBYTE* data, std::size_t size) {
  Clear();
  if (!IsExifBlock(data, size)) return;
  m_Data.assign(data, data + size);
  // The signature takes 6 bytes and the TIFF header 8. The bytes are still kept for WriteToJPEG.
  if (size < 14) return;  // no directory to read
  // "MM" announces big-endian numbers; any other mark is read as little-endian.
  m_Swap = data[6] == 'M' && data[7] == 'M';
  try {
    ParseIFDs();
  } catch (const PLExifException& e) {
    throw PLTextException(PL_ERR_BAD_EXIF, e.what());
  }
}

// Follows the directories from one to the next. The sub directory and the maker note are both
// optional.
void PLExifReader::ParseIFDs() {
  // Offsets inside the block count from the TIFF header, which follows the 6-byte signature. A
  // stored offset of 8 therefore leads to position 14 of m_Data.
  m_Base = 6;
  m_Pos = m_Base + Get32(m_Base + 4);  // the TIFF header names where the first directory starts
  ReadIFD(kMain, m_Main);
  if (const PLRefPtr<PLExifEntry> sub = Find("Main.ExifOffset")) {
    // The offset was taken into a wider signed number; the cast brings it back to the unsigned 32
    // bits of the file.
    m_Pos = m_Base + std::size_t(std::uint32_t(sub->m_Num1));
    ReadIFD(kSub, m_Sub);
  }
  if (Find("Sub.Maker")) {
    // Maker note entries are the last to be added, so cutting m_All back to this length removes
    // exactly those entries.
    const std::size_t mainCount = m_All.size();
    try {
      ReadMakerNote();
    } catch (const PLExifException&) {
      // A damaged maker note costs only its own entries.
      for (const auto& e : m_Maker) m_Map.erase(e->m_KeyLower);
      // Done after the loop above, which needs these entries to know which keys to take out of the
      // map.
      m_Maker.clear();
      m_All.resize(mainCount);
    }
  }
}

// The make decides the table, where the directory starts and what its offsets count from. An
// unknown make adds no entries. ReadIFD no longer holds the note's raw bytes, so the branches
// return to m_Data through the note's offset.
void PLExifReader::ReadMakerNote() {
  const PLRefPtr<PLExifEntry> note = Find("Sub.Maker");
  const std::string make = Lower(GetValueText("Main.Make"));
  const std::size_t at = m_Base + note->m_ValueOffset;
  if (make.find("nikon") != std::string::npos) {
    // Two layouts exist for this make. Has is tested first, so the comparison cannot run beyond
    // the block.
    if (!(Has(at, 5) && std::memcmp(m_Data.data() + at, "Nikon", 5) == 0)) {
      m_Pos = at;
      ReadIFD(kNikon, m_Maker);
    } else {
      // Skips the five letters and the three bytes after them.
      m_Pos = at + 8;
      ReadIFD(kNikon2, m_Maker);
    }
  } else if (make.find("olympus") != std::string::npos) {
    m_Pos = at + 8;
    ReadIFD(kOlympus, m_Maker);
  } else if (make.find("canon") != std::string::npos) {
    m_Pos = at;
    ReadIFD(kCanon, m_Maker);
    // The arrays must have been read before they can be expanded. An array that the camera did not
    // write is skipped.
    ExpandArray("Canon.CnSet1", kCanonSet1);
    ExpandArray("Canon.CnSet2", kCanonSet2);
    ExpandCustomFunctions();
  } else if (make.find("fujifilm") != std::string::npos) {
    // These notes are little-endian even in a big-endian block, and their offsets count from the
    // start of the note. The changes to m_Swap and m_Base are not undone, which works because
    // nothing else is read from the block afterwards.
    m_Swap = false;
    m_Base = at;
    m_Pos = at + 12;
    ReadIFD(kFuji, m_Maker);
  } else if (make.find("casio") != std::string::npos) {
    m_Pos = at;
    ReadIFD(kCasio, m_Maker);
    if (GetValueText("Main.Model") == "QV-2000UX") {
      const PLRefPtr<PLExifEntry> flash = Find("Casio.FlashMode");
      // For this model, value 4 of the flash mode gets its own name. Both texts are changed
      // together, as ApplyMap does, and m_Num1 keeps the 4.
      if (flash && flash->m_Num1 == 4) flash->m_Value = flash->m_Value2 = "Red Eye Reduction";
    }
  }
}

// Files an entry in three places that share the same object: the list of all entries, the
// directory's own list and the map. m_Key and m_KeyLower must be complete by now. When a key
// repeats, the lists keep both entries while Find returns the later one.
void PLExifReader::Add(const PLRefPtr<PLExifEntry>& e, PLExifEntryList& list) {
  m_All.push_back(e);
  list.push_back(e);
  m_Map[e->m_KeyLower] = e;
}

// Reads the directory at m_Pos: a 16-bit count, then 12 bytes per entry made up of tag, format,
// component count and a field with the value or its offset. Afterwards m_Pos stands behind the
// last entry; the link to a following directory found there is not followed.
void PLExifReader::ReadIFD(const Table& table, PLExifEntryList& list) {
  const std::uint16_t count = Get16(m_Pos);
  m_Pos += 2;
  for (int i = 0; i < count; ++i, m_Pos += 12) {
    auto e = std::make_shared<PLExifEntry>();
    e->m_Tag = Get16(m_Pos);
    e->m_Format = Get16(m_Pos + 2);
    e->m_Count = Get32(m_Pos + 4);
    // Has to come before the first use of kFormats, which has rows for no other codes.
    if (e->m_Format < 1 || e->m_Format > 12) throw PLExifException("EXIF Tag format field not understood");
    e->m_pFormat = &kFormats[e->m_Format];
    // Multiplied in 64 bits: a count of 0x20000001 with 8-byte components would wrap to 8 in 32
    // bits and pass the limit below.
    const std::uint64_t bytes = std::uint64_t(e->m_Count) * std::uint64_t(kFormats[e->m_Format].size);
    if (e->m_Count > 65536 || bytes > 65536) throw PLExifException("EXIF NoComp field not understood");
    e->m_Size = std::uint32_t(bytes);
    e->m_pTag = table.Row(e->m_Tag);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", e->m_Tag);
    // A known tag gives a key like "Main.Make"; an unknown one uses its number, so tag 0x9999 in
    // the sub directory becomes "Sub.9999".
    e->m_Key = std::string(table.prefix) + (e->m_pTag ? e->m_pTag->name : hex);
    e->m_KeyLower = Lower(e->m_Key);
    std::size_t valueAt = m_Pos + 8;
    // Up to four bytes are stored in the entry itself; anything longer is stored elsewhere and the
    // field holds its offset.
    if (bytes > 4) {
      e->m_ValueOffset = Get32(m_Pos + 8);
      valueAt = m_Base + e->m_ValueOffset;
    } else {
      // Given relative to m_Base, like a stored offset, so that m_Base + m_ValueOffset finds the
      // value in both cases.
      e->m_ValueOffset = std::uint32_t(m_Pos + 8 - m_Base);
    }
    // A value outside the block is left empty rather than read from beyond it.
    if (Has(valueAt, std::size_t(bytes))) {
      e->m_Raw.assign(m_Data.begin() + long(valueAt), m_Data.begin() + long(valueAt + bytes));
      const int size = kFormats[e->m_Format].size;
      // A rational is two 32-bit numbers, so its halves are swapped separately and not as one
      // 8-byte unit. Floating-point values stay in file order, because they are only listed as
      // bytes. Single bytes need no swap.
      const int swapUnit = (e->m_Format == 5 || e->m_Format == 10) ? 4 : (e->m_Format == 11 || e->m_Format == 12) ? 0 : size;
      if (m_Swap && swapUnit > 1)
        for (std::size_t k = 0; k + std::size_t(swapUnit) <= e->m_Raw.size(); k += std::size_t(swapUnit))
          std::reverse(e->m_Raw.begin() + long(k), e->m_Raw.begin() + long(k) + swapUnit);
    }
    FormatValue(*e);
    // m_Value2 keeps the plain text, such as "28/10", while the formatter turns m_Value into
    // "f2.8". ApplyMap then changes both.
    e->m_Value2 = e->m_Value;
    ApplyFormatter(*e);
    ApplyMap(*e);
    // Arrays expanded later keep their elements.
    if (e->m_Key != "Canon.CnSet1" && e->m_Key != "Canon.CnSet2" && e->m_Key != "Canon.CustomFnc") {
      e->m_Raw.clear();
      e->m_Raw.shrink_to_fit();
    }
    Add(e, list);
  }
}

// Makes a separate entry from each 16-bit array element that has a row in the table, with the
// element's position serving as its tag. Nothing happens when the array is missing or has another
// format.
void PLExifReader::ExpandArray(const std::string& key, const Table& table) {
  const PLRefPtr<PLExifEntry> array = Find(key);
  if (!array || array->m_Format != 3) return;
  const std::size_t n = array->m_Raw.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const PLExifTagRow* row = table.Row(std::uint16_t(i));
    if (!row) continue;
    std::uint16_t v;
    // The elements were put in host order when the array was read, so they can be copied as they
    // are.
    std::memcpy(&v, array->m_Raw.data() + 2 * i, 2);
    auto e = std::make_shared<PLExifEntry>();
    e->m_Tag = std::uint16_t(i);
    e->m_Format = 3;
    e->m_pFormat = &kFormats[3];
    e->m_Count = 1;
    e->m_Size = 2;
    e->m_pTag = row;
    // The array's key becomes part of the new one, which keeps equal names in the two arrays
    // apart.
    e->m_Key = array->m_Key + "." + row->name;
    e->m_KeyLower = Lower(e->m_Key);
    e->m_Num1 = v;
    e->m_Raw.assign(reinterpret_cast<PLBYTE*>(&v), reinterpret_cast<PLBYTE*>(&v) + 2);
    e->m_Value = e->m_Value2 = std::to_string(v);
    ApplyFormatter(*e);
    ApplyMap(*e);
    e->m_Raw.clear();
    // They go into m_Maker, so a failure later in the note removes them together with the rest.
    Add(e, m_Maker);
  }
  array->m_Raw.clear();
}

// Unpacks elements that each carry a function number in the high byte and its setting in the low
// byte. The array can therefore list functions in any order, unlike the arrays of ExpandArray,
// where the position decides.
void PLExifReader::ExpandCustomFunctions() {
  const PLRefPtr<PLExifEntry> array = Find("Canon.CustomFnc");
  if (!array || array->m_Format != 3) return;
  const std::size_t n = array->m_Raw.size() / 2;
  const auto element = [&](std::size_t i) {
    std::uint16_t v;
    std::memcpy(&v, array->m_Raw.data() + 2 * i, 2);
    return v;
  };
  // Tested before element(0), because the lambda does not check its index.
  if (n == 0) return;
  // The first element gives the array's length in bytes, itself included: 6 means three elements,
  // two of them functions. The minimum keeps a false length within the data.
  const std::size_t count = std::min<std::size_t>(element(0) / 2, n);
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint16_t v = element(i);
    // For example 0x0102 is function 1 with setting 2, filed as "CanonCFn.NoiseRed" with the text
    // "2".
    const int function = v >> 8;
    const PLExifTagRow* row = kCanonCustom.Row(std::uint16_t(function));
    char number[8];
    std::snprintf(number, sizeof number, "%02d", function);
    auto e = std::make_shared<PLExifEntry>();
    e->m_Tag = std::uint16_t(function);
    e->m_Format = 3;
    e->m_pFormat = &kFormats[3];
    e->m_pTag = row;
    // A function without a row is named by its number in at least two digits, as in "CanonCFn.14".
    e->m_Key = std::string(kCanonCustom.prefix) + (row ? row->name : number);
    e->m_KeyLower = Lower(e->m_Key);
    e->m_Num1 = v & 0xFF;
    e->m_Value = e->m_Value2 = std::to_string(v & 0xFF);
    Add(e, m_Maker);
  }
  array->m_Raw.clear();
}

// Case does not matter: keys are stored in lower case and the request is lowered too. The result
// is null when there is no such entry.
PLRefPtr<PLExifEntry> PLExifReader::Find(const std::string& key) const {
  const auto it = m_Map.find(Lower(key));
  return it == m_Map.end() ? nullptr : it->second;
}

// An absent entry and an entry with empty text both give an empty string; use Find to tell them
// apart.
std::string PLExifReader::GetValueText(const std::string& key) const {
  const PLRefPtr<PLExifEntry> e = Find(key);
  return e ? e->m_Value : std::string();
}

// Writes back the bytes as they were read; changes made to entries are not included. libjpeg
// expects markers after jpeg_start_compress and before the first scanline.
void PLExifReader::WriteToJPEG(j_compress_ptr cinfo) const {
  const auto write = [cinfo](const std::vector<PLBYTE>& data) {
    // A marker's 16-bit length field counts its own two bytes, which leaves 65533 for data.
    if (!data.empty())
      jpeg_write_marker(cinfo, JPEG_APP0 + 1, data.data(), unsigned(std::min<std::size_t>(data.size(), 65533)));
  };
  // Without saved segments the block came from ReadFromBlock and is written alone. Otherwise the
  // segments already contain the EXIF one, so writing m_Data as well would duplicate it.
  if (m_Segments.empty()) {
    write(m_Data);
    return;
  }
  for (const std::vector<PLBYTE>& segment : m_Segments) write(segment);
}
