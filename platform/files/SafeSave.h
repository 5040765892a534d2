#pragma once
// Saving over a file without ever leaving it half written: the new content
// goes to a temporary file beside it (the name + "." + the program's mark,
// see TempFiles.h, + ".tmp"), is flushed to disk and only then renamed over
// the old file, which keeps its permissions. A full disk, a crash or a kill leaves the old file as it was.
// The disk starts writing a file as soon as it is finished, and the wait for
// it comes only when the file is put in place, so that the files of one set
// reach the disk while the next are being made. A large old file's space is
// given back by a background thread: freeing it takes as long as writing,
// and holds up syncs meanwhile, so it waits while a commit is under way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSafeFile {
 public:
  CSafeFile() = default;
  // A file not put in place is removed.
  ~CSafeFile();
  CSafeFile(const CSafeFile&) = delete;
  CSafeFile& operator=(const CSafeFile&) = delete;

  // Makes the temporary file. A target that exists and is not a regular file
  // (a device) is written in place: there is nothing to rename over it.
  bool Open(const std::string& path);
  // The temporary file is a second name of the complete file `existing`
  // (one already on the disk), so that a copy costs no writing; fails
  // (errno) where the folder's file system cannot give a file two names.
  bool OpenAsLinkTo(const std::string& path, const std::string& existing);
  bool Write(const void* data, std::size_t size);
  // Starts the disk on what has been written so far, without waiting; a
  // writer that does not go through Write calls it now and then.
  void StartWriting();
  // Ends the writing and starts the disk on the file; it waits under its
  // temporary name.
  bool Finish();
  // Finishes the file when not done yet and waits until it is on the disk.
  bool Sync();
  // Syncs the file when not done yet and renames it over the target.
  bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Discard();

  int Descriptor() const { return m_fd; }
  const std::string& Path() const { return m_path; }
  // The errno of the first failure, 0 when none.
  int Error() const { return m_error; }

 private:
  bool Fail(int error);
  // Forgets any earlier file and takes the new target; false for a name
  // that cannot be a file's.
  bool Begin(const std::string& path);
  // Renames the synced file over its target; the folder entry is left to the caller.
  bool Replace();
  friend class CSafeFileSet;

  std::string m_path, m_temporary;
  int m_fd = -1;
  int m_error = 0;
  bool m_finished = false;
  bool m_synced = false;
  bool m_direct = false;
  bool m_linked = false;
  std::size_t m_notStarted = 0;  // bytes written since the disk was last started
};

// The files of one save that belong together, put in place only together:
// all are synced first, then each is renamed over its target in the order it
// was added (the one that names the others last). When one cannot be synced
// nothing is replaced; when a rename fails, the targets already replaced get
// their old files back and new ones are removed. Across a crash, a set whose
// files lie in one folder is whole too: before the first rename a journal
// ("last target.HEX8.journal", see SetJournal.h) is synced beside it, naming
// each target, its new file and the backup name of its old one, and the next
// save in that folder (or RecoverInterruptedSets) finishes the set from it,
// or rolls it back where a new file was lost, and removes the backups. A set
// of one file needs neither journal nor backup; one whose files lie in
// several folders has no journal.
class CSafeFileSet {
 public:
  CSafeFileSet() = default;
  ~CSafeFileSet() = default;
  CSafeFileSet(const CSafeFileSet&) = delete;
  CSafeFileSet& operator=(const CSafeFileSet&) = delete;

  void Add(std::unique_ptr<CSafeFile> finished) { m_files.push_back(std::move(finished)); }
  // Every file the set writes gets this modification time (seconds since
  // 1970) before it is put in place, so that none is ever seen undated; a
  // second name of an existing file (OpenAsLinkTo) keeps that file's time.
  // A file that cannot be dated fails the set.
  void SetModificationTime(std::int64_t seconds) {
    m_modified = seconds;
    m_dated = true;
  }
  bool Commit();
  // The file whose rename failed and its errno.
  const std::string& FailedPath() const { return m_failedPath; }
  int Error() const { return m_error; }

 private:
  std::vector<std::unique_ptr<CSafeFile>> m_files;
  std::string m_failedPath;
  int m_error = 0;
  std::int64_t m_modified = 0;
  bool m_dated = false;
};

// Finishes or rolls back every set of the folder (not of its subfolders)
// that a crash cut short and that no save of this process holds: its journal
// is read, each file it names is put in place, put back or removed, every
// step is logged (PlatformLog), and once every target holds its new file, or
// its old one, the journal goes. A file the journal does not name, or that
// is not the very file it recorded (same device, inode and times: not a later
// file given the same inode number), is never touched. A journal that is
// damaged, not the program's user's own or held by another process, one
// that names a file of another user, a set in a copied folder none of whose
// files is the one recorded, and an earlier build's journal (inodes alone)
// where the file system keeps no birth times to tell the set's files from
// later ones are left with their files as they are; a journal none of whose
// files is left any more is removed. A step that fails is logged with its
// reason and the journal kept for a later recovery. What a kept journal's
// recovery says is logged once, however the folder is spelled, until it
// changes. Returns how many sets it made whole.
int RecoverInterruptedSets(const std::string& folder);

// RecoverInterruptedSets, then the temporary files that saves of a run that
// ended before putting them in place left in the folder go: those of the
// saves' and copies' form and those CreateTempFile gives with one of the
// prefixes, each with the program's mark, when they are regular files of the
// program's user that nothing holds (each writer of such a file holds a lock
// on it until it is put in place or removed; see OpenUnheldFile). Backups,
// the files a set kept for a later recovery names, and, while a journal
// whose files cannot be told is kept, every file of the saves' form, stay;
// so does any other file, temporaries of earlier builds' unmarked names
// among them. Each save in a folder keeps the same rule for its target's
// temporaries (safe_save::MayRemoveAsStaleTemporary). Each removal is logged. Returns how many sets it made whole.
int RecoverInterruptedSetsAndTemporaries(const std::string& folder, const std::vector<std::string>& prefixes);

// Called at each point of a set's commit and recovery where a crash leaves
// something to recover (tests stop a child process there).
void SetCommitStepHookForTests(void (*hook)());

// The bytes as a finished file beside path, waiting for its Commit; null on
// failure, with errno set.
std::unique_ptr<CSafeFile> StageFileSafely(const std::string& path, const void* data, std::size_t size);
// Writes and puts the file in place. On any failure the old file at path is
// left as it was; errno tells why.
bool SaveFileSafely(const std::string& path, const void* data, std::size_t size);
