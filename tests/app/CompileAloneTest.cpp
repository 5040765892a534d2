// The test command's check that each source compiles on its own, on a small
// build of its own: the real compiler is run over a compile_commands.json.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/platform/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Entry(const std::string& build, const std::string& source, const std::string& object) {
  return "{\"directory\": \"" + build + "\", \"command\": \"/usr/bin/c++ -I" + fs::path(source).parent_path().string() +
         " -std=c++20 -MD -MT " + object + " -MF " + object + ".d -o " + object + " -c " + source +
         "\", \"file\": \"" + source + "\"}";
}

// A source that leans on an include it lacks is named, and the check fails;
// those that compile alone are not, and nothing is written beside them.
TEST(CompileAlone, NamesEverySourceThatLacksAnIncludeAndFails) {
  TempFolder top;
  const std::string src = top / "src", build = top / "build";
  fs::create_directories(src);
  fs::create_directories(build);
  std::ofstream(src + "/Names.h") << "#pragma once\n#include <string>\ninline std::string Name() { return \"x\"; }\n";
  std::ofstream(src + "/Whole.cpp") << "#include \"Names.h\"\nstd::string Whole() { return Name(); }\n";
  // Compiles in a batch after Whole.cpp, not on its own.
  std::ofstream(src + "/Borrows.cpp") << "auto Borrows() { return Name(); }\n";
  // A source the build generates is not checked.
  std::ofstream(build + "/moc_generated.cpp") << "this is not C++\n";
  std::ofstream(build + "/compile_commands.json")
      << "[" << Entry(build, src + "/Whole.cpp", "Whole.o") << ",\n"
      << Entry(build, src + "/Borrows.cpp", "Borrows.o") << ",\n"
      << Entry(build, build + "/moc_generated.cpp", "moc.o") << "]\n";

  const std::string log = top / "log";
  const std::string command = "python3 '" HALVANE_SOURCE_DIR "/scripts/compile-alone.py' '" + build + "' 2 >'" +
                              log + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string output = text.str();
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("-- " + src + "/Borrows.cpp does not compile on its own:"), std::string::npos) << output;
  EXPECT_NE(output.find("was not declared"), std::string::npos) << output;
  EXPECT_EQ(output.find("Whole.cpp does not compile"), std::string::npos) << output;
  EXPECT_EQ(output.find("moc_generated"), std::string::npos) << output;
  EXPECT_NE(output.find("-- 1 of 2 sources compile on their own"), std::string::npos) << output;
  for (const char* written : {"Whole.o", "Whole.o.d", "Borrows.o", "Borrows.o.d"})
    EXPECT_FALSE(fs::exists(build + "/" + written)) << written;

  // With the include in place the check passes.
  std::ofstream(src + "/Borrows.cpp") << "#include \"Names.h\"\nauto Borrows() { return Name(); }\n";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
