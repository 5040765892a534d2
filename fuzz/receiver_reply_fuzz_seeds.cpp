// Writes typical receiver replies into a folder as the reply reader's seed
// corpus: status fields, numbers in each form the receivers send, a refusal.
#include "fuzz/SeedFiles.h"

namespace {

std::vector<unsigned char> Text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  return WriteSeedFiles(argv[1], {{"decimal", Text("!1abc1691.000\r\n")},
                                  {"fields", Text("!1000A;;C;-12.5;+7\r\n")},
                                  {"hex", Text("!1dmd0x1F\r\n")},
                                  {"refused", Text("!0abc\r\n")},
                                  {"metcom", Text(" 137.500\r")}});
}
