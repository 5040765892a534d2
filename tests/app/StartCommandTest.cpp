// The start command on a copy of the scripts: dpkg-query itself reads a
// package database made here, while apt-get, sudo, cmake, the overlay tool
// and the program are stand-ins that write what they were asked to do into
// the transcript the command's own messages go to.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/platform/TempFolder.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text, bool executable = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stand-in that writes its name and arguments into the transcript.
std::string StandIn(const std::string& name) {
  return "#!/bin/sh\necho \"" + name + " $*\" >>\"$TRANSCRIPT\"\n";
}

class StartCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string source = std::string(HALVANE_SOURCE_DIR) + "/scripts";
    fs::create_directories(m_top / "scripts");
    fs::copy(source, m_top / "scripts", fs::copy_options::recursive);
    // The packages the lists name, as install-deps.sh reads them: what the
    // program needs, and what only the tests need.
    for (const auto& entry : fs::recursive_directory_iterator(m_top / "scripts")) {
      if (entry.path().extension() != ".txt") continue;
      const std::string list = fs::relative(entry.path(), m_top / "scripts");
      std::set<std::string>& into = list.rfind("test-packages", 0) == 0 ? m_tests : m_program;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        into.insert(line.substr(start, line.find_last_not_of(" \t") + 1 - start));
      }
    }
    const std::string bin = m_top / "bin";
    WriteFile(bin + "/apt-get", StandIn("apt-get"), true);
    WriteFile(bin + "/cmake", StandIn("cmake"), true);
    WriteFile(bin + "/sudo", "#!/bin/sh\nexec \"$@\"\n", true);
    WriteFile(bin + "/nproc", "#!/bin/sh\necho 3\n", true);
    WriteFile(m_top / "build/app/halvane", StandIn("halvane"), true);
    WriteFile(m_top / "build/tools/dwfmake", StandIn("dwfmake"), true);
  }

  // The package database of a station: every package the program needs
  // installed but those given, which dpkg knows as removed or not at all;
  // none of those only the tests need.
  void Installed(const std::set<std::string>& removed = {}, const std::set<std::string>& unknown = {}) {
    std::ostringstream status;
    for (const std::string& name : m_program) {
      if (unknown.count(name)) continue;
      status << "Package: " << name << "\nStatus: "
             << (removed.count(name) ? "deinstall ok config-files" : "install ok installed")
             << "\nPriority: optional\nSection: devel\nMaintainer: Nobody <nobody@example.org>\n"
                "Architecture: amd64\nVersion: 1.0-1\nDescription: stand-in\n\n";
    }
    WriteFile(m_top / "dpkg/status", status.str());
    fs::create_directories(m_top / "dpkg/info");
    fs::create_directories(m_top / "dpkg/updates");
  }

  // Runs a script of the copy with its output in the transcript; its exit code.
  int Run(const std::string& command) {
    const std::string line = "cd '" + m_top.path() + "' && env PATH='" + (m_top / "bin") +
                             ":/usr/bin:/bin' HOME='" + (m_top / "home") + "' DPKG_ADMINDIR='" + (m_top / "dpkg") +
                             "' TRANSCRIPT='" + Transcript() + "' " + command + " >>'" + Transcript() + "' 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Transcript() const { return m_top / "transcript"; }
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> calls;
    for (const std::string& line : Lines(Transcript()))
      if (line.rfind(prefix, 0) == 0) calls.push_back(line);
    return calls;
  }
  TempFolder m_top;
  std::set<std::string> m_program, m_tests;
};

TEST_F(StartCommand, OnAStationWithEveryPackageItRunsNoAptAndSaysWhatTakesTimeBeforeItRuns) {
  Installed();
  ASSERT_EQ(Run("scripts/start.sh --first"), 0);
  const std::string top = m_top.path(), overlays = m_top / "home/Brenlow/Map overlays";
  EXPECT_EQ(Lines(Transcript()),
            (std::vector<std::string>{
                "== Checking the Debian packages Halvane needs",
                "== Configuring the build in " + top + "/build",
                "cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF",
                "== Building halvane, gvarsynth and dwfmake (several minutes the first time)",
                "cmake --build build -j 3 --target halvane gvarsynth dwfmake",
                "== Making the default map overlays in " + overlays,
                "dwfmake " + overlays,
                "== Starting " + top + "/build/app/halvane",
                "halvane --first",
            }));

  // With the overlays in place the next start goes straight to the program.
  WriteFile(overlays + "/World 2km coastlines.dwf", "");
  WriteFile(overlays + "/World 2km political boundaries.dwf", "");
  fs::remove(Transcript());
  ASSERT_EQ(Run("scripts/start.sh"), 0);
  EXPECT_TRUE(Calls("dwfmake").empty());
  EXPECT_TRUE(Calls("== Making").empty());
  EXPECT_EQ(Calls("halvane"), std::vector<std::string>{"halvane "});
  EXPECT_TRUE(Calls("apt-get").empty());
}

// A station gets what the program needs to build and run, and none of the
// test bench: the lists keep the two apart.
TEST_F(StartCommand, TheProgramsListsHoldWhatItBuildsAndRunsWithAndNoTestTool) {
  for (const char* needed : {"g++", "cmake", "ninja-build", "pkg-config", "qt6-base-dev", "libsqlite3-dev",
                             "libusb-1.0-0-dev", "libudev-dev", "uuid-dev", "liblz4-dev", "libjpeg62-turbo-dev",
                             "libpng-dev", "libtiff-dev", "libgif-dev", "zlib1g-dev", "libgctp-dev", "libqt6svg6",
                             "xdg-utils", "gmt", "gmt-gshhg-low"})
    EXPECT_TRUE(m_program.count(needed)) << needed;
  for (const char* test : {"libgtest-dev", "libgmock-dev", "libbenchmark-dev", "clang", "xvfb", "ffmpeg",
                           "imagemagick", "libreoffice-draw", "emf2svg", "python3-aiosmtpd", "python3-pil"}) {
    EXPECT_FALSE(m_program.count(test)) << test;
    EXPECT_TRUE(m_tests.count(test)) << test;
  }
}

TEST_F(StartCommand, InstallsOnlyWhatDpkgDoesNotHaveInstalled) {
  ASSERT_TRUE(m_program.count("cmake") && m_program.count("libqt6svg6") && m_program.count("gmt"));
  // One removed with its configuration left, one never installed.
  Installed({"gmt"}, {"libqt6svg6"});
  ASSERT_EQ(Run("scripts/start.sh"), 0);
  const std::vector<std::string> lines = Lines(Transcript());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "== Checking the Debian packages Halvane needs");
  EXPECT_EQ(lines[1], "== Installing the Debian packages that are missing (this needs the network): gmt libqt6svg6");
  EXPECT_EQ(lines[2], "apt-get update -qq");
  EXPECT_EQ(lines[3], "apt-get install -y -qq --no-install-recommends gmt libqt6svg6");
  EXPECT_EQ(Calls("apt-get").size(), 2u);
  EXPECT_EQ(Calls("halvane").size(), 1u);
}

TEST_F(StartCommand, AFailedInstallStopsTheStart) {
  Installed({}, {"cmake"});
  WriteFile(m_top / "bin/apt-get", StandIn("apt-get") + "exit 100\n", true);
  EXPECT_NE(Run("scripts/start.sh"), 0);
  EXPECT_TRUE(Calls("cmake").empty());
  EXPECT_TRUE(Calls("halvane").empty());
}

// A build folder an earlier start made with make cannot be built by ninja:
// its configuration is started afresh; one made for ninja is kept.
TEST_F(StartCommand, ABuildFolderMadeWithMakeIsConfiguredAfresh) {
  Installed();
  for (const auto& [generator, kept] : {std::pair<std::string, bool>{"Unix Makefiles", false}, {"Ninja", true}}) {
    SCOPED_TRACE(generator);
    WriteFile(m_top / "build/CMakeCache.txt", "CMAKE_GENERATOR:INTERNAL=" + generator + "\n");
    WriteFile(m_top / "build/CMakeFiles/cmake.check_cache", "");
    ASSERT_EQ(Run("scripts/start.sh"), 0);
    EXPECT_EQ(fs::exists(m_top / "build/CMakeCache.txt"), kept);
    EXPECT_EQ(fs::exists(m_top / "build/CMakeFiles"), kept);
    EXPECT_TRUE(fs::exists(m_top / "build/app/halvane"));
  }
}

// The project configured as the start configures it, by the real CMake, with
// every package only the tests need taken away: it configures, and the
// start's three targets are there.
TEST_F(StartCommand, ItsConfigurationNeedsNoTestPackage) {
  Installed();
  ASSERT_EQ(Run("scripts/start.sh"), 0);
  const std::vector<std::string> configure = Calls("cmake -G");
  ASSERT_EQ(configure.size(), 1u);
  std::string command = configure[0];
  for (const auto& [from, to] : {std::pair<std::string, std::string>{" -S . ", " -S '" HALVANE_SOURCE_DIR "' "},
                                 {" -B build ", " -B '" + (m_top / "real") + "' "}}) {
    const std::size_t at = command.find(from);
    ASSERT_NE(at, std::string::npos) << command;
    command.replace(at, from.size(), to);
  }
  command = "/usr/bin/" + command;
  for (const char* package : {"GTest", "benchmark", "Qt6Test"})
    command += std::string(" -DCMAKE_DISABLE_FIND_PACKAGE_") + package + "=ON";
  const std::string log = m_top / "configure.log";
  const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
  const std::string query = "ninja -C '" + (m_top / "real") + "' -t query halvane gvarsynth dwfmake >/dev/null 2>&1";
  EXPECT_EQ(std::system(query.c_str()), 0);
}

// The test command installs every listed package, the tests' too, whatever
// dpkg says; the program's alone without --tests.
TEST_F(StartCommand, TheFullInstallAlwaysAsksApt) {
  Installed();
  std::set<std::string> everything = m_program;
  everything.insert(m_tests.begin(), m_tests.end());
  const std::pair<const char*, std::set<std::string>> cases[] = {{"scripts/install-deps.sh --tests", everything},
                                                                  {"scripts/install-deps.sh", m_program}};
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    fs::remove(Transcript());
    ASSERT_EQ(Run(command), 0);
    const std::vector<std::string> calls = Calls("apt-get");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "apt-get update -qq");
    const std::string install = "apt-get install -y -qq --no-install-recommends ";
    ASSERT_EQ(calls[1].rfind(install, 0), 0u) << calls[1];
    std::istringstream words(calls[1].substr(install.size()));
    std::set<std::string> asked;
    for (std::string word; words >> word;) asked.insert(word);
    EXPECT_EQ(asked, expected);
  }
}

}  // namespace
