// Writes journals of document sets, their parts at every stage of a commit,
// into a folder as the fuzz target's seeds.
#include <string>

#include "fuzz/SeedFiles.h"
#include "platform/files/SetJournal.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* parts[] = {"Doc.nmf", "Doc.enh", "Doc.hsi", "Doc.hsd", "Doc.inf", "Doc.qvd"};
  SeedList seeds;
  for (int seed = 0; seed < 12; ++seed) {
    std::vector<SetJournalEntry> entries;
    for (int i = 0; i < 6; ++i) {
      SetJournalEntry e;
      e.target = parts[i];
      e.temporary = e.target + "." + std::to_string(1000 + seed * 10 + i) + ".tmp";
      // The new inode's remainder by six is the stage the fuzz target lays the part out at.
      e.newInode = 6 * (100 + i) + static_cast<std::uint64_t>((seed + i * (seed % 3)) % 6);
      if ((seed + i) % 4 != 0) {
        e.backup = e.target + ".0000ABC" + std::to_string(i) + ".old.tmp";
        e.oldInode = 7000 + i;
      }
      entries.push_back(e);
    }
    // Every other seed in the format of earlier builds, of inodes alone.
    SetJournalHeader header;
    header.version = seed % 2 == 0 ? SetJournalHeader::kCurrent : SetJournalHeader::kInodesOnly;
    const std::vector<std::uint8_t> bytes = EncodeSetJournal(entries, header);
    seeds.emplace_back("set" + std::to_string(seed), std::vector<unsigned char>(bytes.begin(), bytes.end()));
  }
  return WriteSeedFiles(argv[1], seeds);
}
