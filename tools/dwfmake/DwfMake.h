#pragma once
// Writes the default overlay vector files, "World 2km coastlines" and
// "World 2km political boundaries", from the GSHHG shorelines and borders
// that Debian's gmt-gshhg-low ships, dumped by `gmt coast`.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// A `gmt coast -M` dump (segments opened by ">" lines, then "longitude
// latitude" lines) as ".dwf" records of east-positive longitudes. Segments
// longer than a record holds continue in the next record from their last
// point. False when the dump holds no segment.
bool ConvertGmtDump(std::istream& dump, std::vector<std::uint8_t>* dwf);

struct DwfMakeResult {
  std::vector<std::string> written;  // paths
  std::string error;                 // empty on success
};

// Writes into `folder` (created when missing) each default overlay file that
// is not there yet, or every one with `replace`.
DwfMakeResult MakeWorldOverlays(const std::string& folder, bool replace);
