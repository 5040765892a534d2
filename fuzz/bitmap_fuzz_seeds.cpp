// Writes packed DIBs of every depth a Windows bitmap holds, each after the
// 16 bytes that pick its resize and drawing, as the bitmap fuzz target's seeds.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/PLWinBmp.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  const PLPixelFormat* formats[] = {&PLPixelFormat::L1, &PLPixelFormat::I8, &PLPixelFormat::B5G5R5X1,
                                    &PLPixelFormat::B8G8R8, &PLPixelFormat::X8B8G8R8};
  int n = 0;
  for (const PLPixelFormat* pf : formats) {
    PLWinBmp bmp;
    bmp.Create(5 + n, 3 + n, *pf);
    std::vector<PLBYTE> bytes(16, 0);
    const std::int32_t words[4] = {7 + n, 2 + n, 0, 0x3ff00000};  // the last two: a factor of 1.5
    std::memcpy(bytes.data(), words, sizeof words);
    const std::vector<PLBYTE> dib = bmp.CreatePackedDIBCopy();
    bytes.insert(bytes.end(), dib.begin(), dib.end());
    const std::string path = std::string(argv[1]) + "/depth-" + std::to_string(n++) + ".bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
