// Writes data definition texts as image data function records carry them
// into a folder as the fuzz target's seed corpus.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  const char* const seeds[] = {
      "$HALFTONE:=10\r\n_NAME:=calibrated infrared\r\n_UNIT:=KELVIN\r\n0:=330.0\r\n512:=250.5\r\n1023:=180\r\n",
      "$HALFTONE:=8\r\n_NAME:=albedo\r\n_UNIT:=1\r\n0:=0\r\n255:=1.0\r\n$OVERLAY:=1\r\n1:=coast\r\n",
      "HEADER:=x\n$DISCRETE:=2\n-5:=a\n.5:=b\nA1:=c\n$PICTURE:=1\n",
  };
  int i = 0;
  for (const char* seed : seeds) {
    FILE* f = std::fopen((folder + "/seed" + std::to_string(i++)).c_str(), "wb");
    if (!f) return 1;
    std::fputs(seed, f);
    if (std::fclose(f) != 0) return 1;
  }
  return 0;
}
