#pragma once
// What the saves of platform/files and the recovery of interrupted sets
// share; not for other callers.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace safe_save {

// The file at path when removing its name would free a large file; -1 otherwise.
int HoldLargeLastName(const std::string& path);
// Hands a held file to the background thread that frees replaced files.
void ReleaseHeld(int fd);
// False, with errno, when the name could not be removed.
bool UnlinkReleasing(const std::string& path);

// A point of a commit or a recovery where a crash leaves something to recover.
void CommitStep();

// One save at a time looks through a folder and recovers what it finds there.
std::mutex& FolderScanMutex();
std::vector<std::string> FolderEntries(const std::string& folder);

// The journals of this process's own commits under way, by device and
// inode: a recovery that finds one locked leaves it to its commit.
void MarkJournalUnderWay(dev_t device, std::uint64_t inode, bool underWay);
bool IsJournalUnderWay(dev_t device, std::uint64_t inode);

// Finishes or rolls back the set of the journal name in folder when no save
// holds it, and removes the journal; what it did goes to report. False when
// the set was not made whole: the journal was held, gone, damaged, not the
// program's own, retired with none of its files left, or is kept for a later
// recovery, whose names (when it could be read) are added to leftNames.
bool RecoverSet(const std::string& folder, const std::string& name, std::vector<std::string>* report,
                std::vector<std::string>* leftNames = nullptr);

// What recovering a folder's sets leaves to a clean-up of its temporary files.
struct FolderRecovery {
  int whole = 0;                    // sets made whole
  std::vector<std::string> needed;  // names that sets kept for a later recovery still need
  bool unnamedSetKept = false;      // a journal is kept whose files cannot be told (damaged, another user's)
};
// Recovers the set of every journal among the folder's entries; under FolderScanMutex.
FolderRecovery RecoverSets(const std::string& folder, const std::vector<std::string>& entries,
                           std::vector<std::string>* report);

// Removes folder/name when it is a stale temporary file: a regular file of
// the program's user that nothing holds (OpenUnheldFile) and that the name
// still leads to. A removal, or a failure to remove, goes to report.
void RemoveStaleTemporary(const std::string& folder, const std::string& name, std::vector<std::string>* report);

// The one rule of both clean-ups of stale temporary files, at start-up and
// at each save: whether a folder entry may be taken for one. It may be a
// temporary file that CreateTempFile gives with one of the prefixes, or a
// save's temporary file of target (of every target when target is empty)
// that no set of the folder may need: none that a kept journal names, and
// none at all while a journal whose files cannot be told is kept. Only
// names with the program's mark (TempFiles.h) qualify; backups never do.
bool MayRemoveAsStaleTemporary(const std::string& name, const std::string& target,
                               const std::vector<std::string>& prefixes, const FolderRecovery& recovery);
// RemoveStaleTemporary for each of entries that MayRemoveAsStaleTemporary allows.
void RemoveStaleTemporaries(const std::string& folder, const std::vector<std::string>& entries,
                            const std::string& target, const std::vector<std::string>& prefixes,
                            const FolderRecovery& recovery, std::vector<std::string>* report);

}  // namespace safe_save
