#pragma once
// Start-up recovery of the document and CineSat sets that a crash cut short
// while they were being put in place, and removal of the temporary files of
// saves that it cut short before: in every folder the station writes sets
// into and in the rolling archive's period folders below each.
#include <string>
#include <vector>

// The output folders and, below each, the period folders of its rolling
// archive ("Weekly", "Monthly", "Yearly" and up to two levels under them,
// never through a link); each once, in the order found.
std::vector<std::string> SetFolders(const std::vector<std::string>& outputFolders);

// Recovers the interrupted sets of each of those folders and removes their
// stale temporary files (each step is logged through the platform log);
// returns how many sets were dealt with.
int RecoverInterruptedSaves(const std::vector<std::string>& outputFolders);
