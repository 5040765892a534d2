/*
 * Tests CSettings through a small derived class that stores one number and one string, in a file
 * by way of Serialize and in the registry by way of ReadFromRegistry. The file tests cover the
 * round trip, damaged input, and saves that fail at different moments and must leave the old file
 * as it was. The registry test covers who owns the key, and the last test the default folder. The
 * fixture gives each test its own configuration folder and reopens the registry store around it.
 */
#include "station/Settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"

namespace {

class SampleSettings : public CSettings {
 public:
  DWORD gain = 3;
  std::string name = "GOES-East";
  bool throwOnStore = false;
  HKEY lastKey = nullptr;

  // The key comes from OpenKey and goes back through CloseKey, which is told whether the caller
  // supplied it, because a caller's key must stay open. The defaults given to the reads match the
  // member initializers.
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) override {
    HKEY key = OpenKey(root, subkey, openKey);
    lastKey = key;
    if (!key) return false;
    RegistryReadDword(key, "Gain", &gain, 3);
    RegistryReadString(key, "Name", &name, "GOES-East");
    CloseKey(key, openKey != nullptr);
    return true;
  }
  // Both branches must handle gain first and then name, as the archive holds the values in the
  // order they were written.
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << gain;
      // Thrown after gain has gone into the archive, so the save fails with its data half written.
      if (throwOnStore) throw CArchiveException(CArchiveException::generic, "disk gone");
      ar.WriteString(name);
    } else {
      ar >> gain;
      name = ar.ReadString();
    }
  }
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegistryReopenStore(); }
  void TearDown() override { RegistryReopenStore(); }
  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};

TEST_F(SettingsTest, FileRoundTripAndDamagedFiles) {
  SampleSettings a;
  a.gain = 77;
  a.name = "Ærø";
  const std::string path = m_dir / "s.set";
  ASSERT_TRUE(a.SaveToFile(path));
  SampleSettings b;
  ASSERT_TRUE(b.LoadFromFile(path));
  EXPECT_EQ(b.gain, 77u);
  EXPECT_EQ(b.name, "Ærø");

  EXPECT_FALSE(b.LoadFromFile(m_dir / "missing.set"));
  EXPECT_FALSE(b.LoadFromFile(m_dir.path()));  // a folder

  // Cut short inside the string: an error, not an escaping exception.
  std::string bytes = slurp(path);
  // The cuts give an empty file, one too short for the four bytes of gain, and one lacking only
  // its last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, bytes.size() - 1}) {
    // The stream is a temporary, so the file is flushed and closed before it is loaded below.
    std::ofstream(m_dir / "short.set", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
    SampleSettings c;
    EXPECT_FALSE(c.LoadFromFile(m_dir / "short.set")) << cut;
  }
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFile) {
  SampleSettings a;
  const std::string path = m_dir / "keep.set";
  ASSERT_TRUE(a.SaveToFile(path));
  const std::string before = slurp(path);

  a.gain = 5;
  a.throwOnStore = true;
  EXPECT_FALSE(a.SaveToFile(path));
  EXPECT_EQ(slurp(path), before);

  // A folder that cannot be written (root ignores permissions: skip then).
  if (geteuid() != 0) {
    std::filesystem::create_directories(m_dir / "ro");
    a.throwOnStore = false;
    ASSERT_TRUE(a.SaveToFile(m_dir / "ro/keep.set"));
    const std::string old = slurp(m_dir / "ro/keep.set");
    // Without write permission no entry can be added or renamed in the folder, while the old file
    // can still be read for the comparison.
    std::filesystem::permissions(m_dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    a.gain = 9;
    EXPECT_FALSE(a.SaveToFile(m_dir / "ro/keep.set"));
    EXPECT_EQ(slurp(m_dir / "ro/keep.set"), old);
  }
  // The disk fills up halfway through the new file (a file-size limit
  // stands in for a full disk; it holds for root too).
  a.throwOnStore = false;
  a.name.assign(100000, 'n');
  // The limit is set in a child because a lowered hard limit cannot be raised again by an ordinary
  // process, and it would hamper the rest of the test run.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exceeding the limit raises SIGXFSZ, which would kill the child; when it is ignored, the
    // write fails with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Exit status 0 means that the save failed as expected. _exit skips destructors and exit
    // handlers, so the child does not remove the parent's temporary folder.
    _exit(a.SaveToFile(path) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not report the failure";
  EXPECT_EQ(slurp(path), before);

  EXPECT_FALSE(a.SaveToFile(m_dir / "no/such/folder/x.set"));
  for (const auto& e : std::filesystem::directory_iterator(m_dir.path()))
    EXPECT_EQ(e.path().extension(), e.is_directory() ? "" : ".set") << e.path();  // no temporary left behind
}

TEST_F(SettingsTest, RegistryKeysOpenedByTheBaseOrGivenByTheCaller) {
  SampleSettings s;
  // Also leaves the key and its Gain value behind, which the open and the check below rely on.
  ASSERT_TRUE(s.ReadFromRegistry(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Sample", true, nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Sample", &key), 0);
  EXPECT_TRUE(RegistryValueExists(key, "Gain"));

  RegistryWriteDword(key, "Gain", 42);
  // The root is null and the subkey empty, so the value 42 can only come through the key passed
  // in.
  ASSERT_TRUE(s.ReadFromRegistry(nullptr, "", true, key));
  EXPECT_EQ(s.lastKey, key);
  EXPECT_EQ(s.gain, 42u);
  // Still open and usable by the caller.
  DWORD v = 0;
  EXPECT_EQ(RegistryReadDword(key, "Gain", &v, 0), 0);
  RegCloseKey(key);
}

TEST_F(SettingsTest, DefaultFolderIsCreatedUnderHome) {
  ScopedEnv home("HOME", m_dir.path());
  SampleSettings s;
  EXPECT_EQ(s.GetDefaultFolder(), m_dir / "Brenlow/");
  EXPECT_TRUE(std::filesystem::is_directory(m_dir / "Brenlow"));
}

}  // namespace
