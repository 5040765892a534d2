// Writes small XRIT headers laid out as the published CGMS LRIT/HRIT layouts
// give them into a folder as the fuzz target's seed corpus.
#include <string>
#include <vector>

#include "tests/satdata/XRITFixtures.h"

using namespace xritfixture;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  const std::string name = MsgName('H', "MSG2", "MSG2", "IR_108", "000003", "200801011200", 'C', 'E');
  // A header record of type 200, then its length in two bytes, high byte first: 5 counts the three
  // bytes of type and length and the two of data.
  Bytes unknown{200, 0, 5, 1, 2};
  // The first seed strings many kinds of header record together, with the unknown one in their
  // midst. Its segment number 3 agrees with "000003" in the name, and 8 segments of 464 lines make
  // 3712, the column count.
  const std::vector<Bytes> seeds = {
      File(0, {ImageStructure(10, 3712, 464, 1), ImageNavigation("GEOS(+000.0)", 13642337, -13642337, 1856, 1856),
               Text(3, "$HALFTONE:=10\r\n_NAME:=IR\r\n_UNIT:=KELVIN\r\n0:=330\r\n1023:=180\r\n"), Text(4, name),
               TimeStamp(18000, 43200000), Text(6, "ancillary"), unknown, KeyHeader(),
               SegmentIdentification(322, 9, 3, 1, 8, 1), SegmentLineQuality({{1, 2, 3, 4, 5, 6}})}),
      File(128, {Text(4, MsgName('H', "MSG2", "MSG2", "", "PRO", "200801011200"))}, Bytes(64, 0)),
      File(0, {ImageStructure(8, 800, 800, 0), ImageNavigation("POLAR(S,-45.0)", 1000, 1000, 400, 400)}),
      File(2, {Text(4, MsgName('L', "MPEF", "SERVICE", "", "00123", "200801011200"))}),
  };
  for (std::size_t i = 0; i < seeds.size(); ++i)
    if (!WriteFile(folder + "/seed" + std::to_string(i), seeds[i])) return 1;
  return 0;
}
