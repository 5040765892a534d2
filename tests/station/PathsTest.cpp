/*
 * Checks the path helpers: first those that work on the text alone, then those that look at or
 * change the disk. Slash and backslash both separate components, whatever the platform. Results
 * come back through pointers, and many checks fill the target with a marker first, to tell a value
 * that was written from one left alone. The disk tests work in a temporary folder and also check
 * errno where the reason for a failure matters.
 */
#include "station/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/platform/TempFolder.h"

namespace {

TEST(Paths, FileNameAndFolder) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  } cases[] = {
      {"/data/gvar/a.gl0", "a.gl0", "/data/gvar"},
      {"a.gl0", "a.gl0", ""},
      {"/a.gl0", "a.gl0", "/"},
      {"C:\\Data\\a.gl0", "a.gl0", "C:\\Data"},  // a Windows-made name
      {"dir/", "", "dir"},
      {"C:file", "C:file", ""},  // no drive letters: the colon is part of the name
  };
  for (const auto& c : cases) {
    // The marker shows that an empty result is really written: "dir/" must set the name to "" and
    // not leave "?".
    std::string name = "?", folder = "?";
    EXPECT_TRUE(GetFileNameFromPath(c.path, &name));
    EXPECT_TRUE(GetFolderFromPath(c.path, &folder));
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
  std::string out = "unchanged";
  EXPECT_FALSE(GetFileNameFromPath("", &out));
  EXPECT_FALSE(GetFolderFromPath("", &out));
  EXPECT_FALSE(GetFileNameFromPath("x", nullptr));
  EXPECT_EQ(out, "unchanged");
}

TEST(Paths, ExtensionsLookOnlyAtTheLastComponent) {
  struct Case {
    const char* path;
    // How many extensions to take, counted from the end: for x.tar.gz, 1 gives .gz, 2 gives
    // .tar.gz and 3 fails, as there are only two. 0 gives the last one.
    int n;
    // Whether the result starts with its dot.
    bool dot;
    bool ok;
    const char* ext;
  } cases[] = {
      {"x.tar.gz", 2, true, true, ".tar.gz"}, {"x.tar.gz", 3, true, false, ""},   {"x.tar.gz", 0, false, true, "gz"},
      {"x.tar.gz", 1, true, true, ".gz"},     {"/home/u/.local/gvar", 1, false, false, ""},
      {"/home/u/.local/a.b/img", 1, false, false, ""},                            {"a.b\\c", 1, false, false, ""},
      {"/x/y.d/z.gl0", 2, false, false, ""},  {"noext", 1, false, false, ""},     {"trail.", 1, true, true, "."},
  };
  for (const auto& c : cases) {
    std::string ext = "keep";
    EXPECT_EQ(GetExtension(c.path, &ext, c.n, c.dot), c.ok) << c.path << " " << c.n;
    EXPECT_EQ(ext, c.ok ? c.ext : "keep") << c.path;
  }
  std::string out;
  // The only dot belongs to the folder .local, so there is nothing to remove. The call still
  // succeeds and returns the path unchanged.
  ASSERT_TRUE(RemoveExtension("/home/u/.local/gvar", &out));
  EXPECT_EQ(out, "/home/u/.local/gvar");
  ASSERT_TRUE(RemoveExtension("/home/u/.local/img.x.gl0", &out));
  EXPECT_EQ(out, "/home/u/.local/img.x");
  EXPECT_FALSE(RemoveExtension("", &out));
}

TEST(Paths, MakePathAndUnc) {
  EXPECT_EQ(MakePath("/data", "a.gl0"), "/data/a.gl0");
  EXPECT_EQ(MakePath("/data/", "a.gl0"), "/data/a.gl0");
  EXPECT_EQ(MakePath("C:\\Data\\", "a.gl0"), "C:\\Data\\a.gl0");
  // The third argument adds a closing separator to a network share only: /data below stays as it
  // is. A separator already there is not doubled.
  EXPECT_EQ(MakePath("//server/share", "", true), "//server/share/");
  EXPECT_EQ(MakePath("\\\\server\\share\\", "", true), "\\\\server\\share\\");
  EXPECT_EQ(MakePath("/data", "", true), "/data");
  // An empty folder names no place: neither the root nor the current folder.
  EXPECT_EQ(MakePath("", "a.gl0"), "");
  EXPECT_EQ(MakePath("", ""), "");
  EXPECT_TRUE(IsUNCPath("\\\\server\\share"));
  EXPECT_TRUE(IsUNCPath("//server/share"));
  EXPECT_FALSE(IsUNCPath("/data"));
  EXPECT_FALSE(IsUNCPath(""));
}

TEST(Paths, FormatVersion) {
  // The third number becomes a letter counted from a, so 5 gives e, and 0 adds none. 30 gives ~,
  // the last printable ASCII character, which is why 31 yields an empty text.
  EXPECT_EQ(FormatVersion({5, 4, 5}), "5.4e");
  EXPECT_EQ(FormatVersion({5, 4, 0}), "5.4");
  EXPECT_EQ(FormatVersion({15, 0, 1}), "");
  EXPECT_EQ(FormatVersion({1, 2, 30}), "1.2~");
  EXPECT_EQ(FormatVersion({1, 2, 31}), "");
  EXPECT_EQ(FormatVersion({0, 0, 0}), "");
  EXPECT_EQ(FormatVersion({-1, -1, -1}), "");
}

TEST(Paths, FileVersionOnlyForTheProgramItself) {
  FileVersion v;
  // On Linux this link names the running program, whose version comes from the build's macros.
  ASSERT_TRUE(GetFileVersion("/proc/self/exe", &v));
  EXPECT_EQ(v.major, HALVANE_VERSION_MAJOR);
  EXPECT_EQ(v.minor, HALVANE_VERSION_MINOR);
  EXPECT_EQ(v.third, HALVANE_VERSION_PATCH);
  // Filled with other numbers to show that a failed call resets the fields to -1 and does not
  // leave old ones.
  v = {1, 2, 3};
  EXPECT_FALSE(GetFileVersion("/bin/sh", &v));
  EXPECT_EQ(v.major, -1);
  EXPECT_EQ(v.third, -1);
  EXPECT_FALSE(GetFileVersion("/no/such/file", &v));
  EXPECT_FALSE(GetFileVersion("/bin/sh", nullptr));
}

TEST(Paths, FoldersAreCheckedAndCreated) {
  TempFolder dir;
  const std::string deep = dir / "a/b/c";
  CUtcTime when(CUtcTime::SecondsFromUtcDate(2020, 5, 17, 12, 0, 0));
  EXPECT_TRUE(CreateFolderTree(deep, &when));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, when.GetTime());
  // The folder exists now, and the call returns false: true means that a folder was made.
  EXPECT_FALSE(CreateFolderTree(deep));
  EXPECT_FALSE(CreateFolderTree(""));

  std::string full;
  EXPECT_TRUE(CheckFolder(deep, "f.txt", &full, false));
  EXPECT_EQ(full, deep + "/f.txt");
  // Without the create flag a missing folder is only reported; the next line checks that not even
  // its parent x was made.
  EXPECT_FALSE(CheckFolder(dir / "x/y", "", &full, false));
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  EXPECT_TRUE(CheckFolder(dir / "x/y/", "n", &full, true));
  EXPECT_EQ(full, dir / "x/y/n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y"));
  EXPECT_TRUE(CheckFolder("/", "", nullptr, false));

  std::FILE* f = std::fopen((dir / "file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // A file is not a folder, also where it stands for a parent; errno says so.
  for (const std::string& folder : {dir / "file", dir / "file/", dir / "file/sub/deeper"}) {
    for (const bool create : {false, true}) {
      // Successful calls need not clear errno, so an old value could otherwise pass for the
      // expected one.
      errno = 0;
      EXPECT_FALSE(CheckFolder(folder, "", nullptr, create)) << folder;
      EXPECT_EQ(errno, ENOTDIR) << folder << create;
    }
  }
  // Root is not held back by permission bits, so the check makes sense for other users only.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(deep.c_str(), 0555), 0);
    errno = 0;
    EXPECT_FALSE(CheckFolder(deep + "/d/e", "", nullptr, true));
    EXPECT_EQ(errno, EACCES);
    chmod(deep.c_str(), 0755);
  }

  std::string root;
  ASSERT_TRUE(GetPathRoot(deep, &root, true));
  EXPECT_EQ(root, "/");
  // Without its closing slash nothing is left of the root "/".
  ASSERT_TRUE(GetPathRoot(deep, &root, false));
  EXPECT_EQ(root, "");
  EXPECT_FALSE(GetPathRoot(dir / "missing", &root, true));
  root = "kept";
  EXPECT_FALSE(GetPathRoot("", &root, true));  // not the current directory's root
  EXPECT_EQ(root, "kept");
}

}  // namespace
