// Writing and reading the full-disc infra-red view (8-bit grey and 32-bit
// colour) as BMP, PNG, JPEG and TIFF, each beside the Debian command-line
// tool that does the same on the same picture (netpbm, libjpeg-turbo-progs),
// in the same run. The tools' times include starting the process and
// converting from or to PNM. Reading is also set beside the plain codec
// library (libpng, libjpeg, libtiff) decoding our own file in this process
// into a buffer of its own, which the decoder should stay within 1.25 times of.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/FullDisc.h"
#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLBmpEncoder.h"
#include "imaging/PLJPEGEncoder.h"
#include "imaging/PLPNGEncoder.h"
#include "imaging/PLTIFFEncoder.h"

namespace {

struct Format {
  const char* ext;
  std::function<std::unique_ptr<PLPicEncoder>()> encoder;
  const char* toolWrite;  // reads PNM on standard input
  const char* toolRead;   // reads the file named after it
};

const Format kFormats[] = {
    {"bmp", [] { return std::make_unique<PLBmpEncoder>(); }, "ppmtobmp", "bmptopnm"},
    {"png",
     [] {
       auto e = std::make_unique<PLPNGEncoder>();
       e->SetCompressionLevel(3);  // as the image control saves
       return e;
     },
     "pnmtopng -compression 3", "pngtopnm"},
    {"jpg",
     [] {
       auto e = std::make_unique<PLJPEGEncoder>();
       e->SetQuality(75);
       return e;
     },
     "cjpeg -quality 75 -dct float", "djpeg -dct float -nosmooth"},
    {"tif", [] { return std::make_unique<PLTIFFEncoder>(); }, "pnmtotiff -packbits -rowsperstrip 1", "tifftopnm"},
};

// A scratch folder with the pictures as PNM for the tools.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-codec-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_folder = pattern;
    WritePnm(bench::FullDisc(), m_folder + "/disc32.pnm");
    WritePnm(bench::FullDiscGrey(), m_folder + "/disc8.pnm");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }

 private:
  static void WritePnm(const PLBmp& bmp, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const bool grey = bmp.GetBitsPerPixel() == 8;
    std::fprintf(f, "%s\n%d %d\n255\n", grey ? "P5" : "P6", bmp.GetWidth(), bmp.GetHeight());
    std::string line;
    for (int y = 0; y < bmp.GetHeight(); ++y) {
      line.clear();
      for (int x = 0; x < bmp.GetWidth(); ++x) {
        if (grey) {
          line += char(bmp.GetLineArray()[y][x]);
        } else {
          const PLPixel32& p = bmp.GetLineArray32()[y][x];
          line += char(p.r), line += char(p.g), line += char(p.b);
        }
      }
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
  }
  std::string m_folder;
};

const Scratch& Folder() {
  static Scratch scratch;
  return scratch;
}

const PLBmp& Picture(int bits) { return bits == 8 ? static_cast<const PLBmp&>(bench::FullDiscGrey()) : bench::FullDisc(); }

std::string OurFile(const Format& f, int bits) { return Folder().Path("ours" + std::to_string(bits) + "." + f.ext); }
std::string ToolFile(const Format& f, int bits) { return Folder().Path("tool" + std::to_string(bits) + "." + f.ext); }

void BM_Write(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const int bits = int(state.range(1));
  PLBmp& bmp = const_cast<PLBmp&>(Picture(bits));
  for (auto _ : state) f.encoder()->EncodeFile(OurFile(f, bits), &bmp);
  state.SetLabel(std::string(f.ext) + " " + std::to_string(bits) + "-bit, ours");
  state.counters["file_bytes"] = double(std::filesystem::file_size(OurFile(f, bits)));
}

void BM_Read(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const int bits = int(state.range(1));
  PLBmp& bmp = const_cast<PLBmp&>(Picture(bits));
  if (!std::filesystem::exists(OurFile(f, bits))) f.encoder()->EncodeFile(OurFile(f, bits), &bmp);
  PLAnyPicDecoder decoder;
  PLAnyBmp out;
  for (auto _ : state) {
    decoder.DecodeFile(OurFile(f, bits), &out);
    benchmark::DoNotOptimize(out.GetLineArray()[0][0]);
  }
  state.SetLabel(std::string(f.ext) + " " + std::to_string(bits) + "-bit, ours");
  state.counters["bitmap_bytes"] = double(out.GetMemoryUsed());
}

void RunTool(benchmark::State& state, const std::string& command) {
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_ToolWrite(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const int bits = int(state.range(1));
  RunTool(state, std::string(f.toolWrite) + " < " + Folder().Path("disc" + std::to_string(bits) + ".pnm") + " > " +
                     ToolFile(f, bits) + " 2>/dev/null");
  state.SetLabel(std::string(f.ext) + " " + std::to_string(bits) + "-bit, " + f.toolWrite);
}

void BM_ToolRead(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const int bits = int(state.range(1));
  const std::string input = Folder().Path("disc" + std::to_string(bits) + ".pnm");
  if (!std::filesystem::exists(ToolFile(f, bits)))
    std::system((std::string(f.toolWrite) + " < " + input + " > " + ToolFile(f, bits) + " 2>/dev/null").c_str());
  RunTool(state, std::string(f.toolRead) + " " + ToolFile(f, bits) + " > /dev/null 2>&1");
  state.SetLabel(std::string(f.ext) + " " + std::to_string(bits) + "-bit, " + f.toolRead);
}

// The plain libraries, as a program of their own would call them, writing pixels in
// their own layout. Each answers the first byte so the work cannot be left out.
int PlainPng(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
  pixels.resize(rowBytes * height);
  for (std::size_t y = 0; y < height; ++y) rows.push_back(pixels.data() + y * rowBytes);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return pixels[0];
}

int PlainJpeg(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_FLOAT;  // as the decoder asks
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  const std::size_t rowBytes = std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components);
  std::vector<JSAMPLE> pixels(rowBytes * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return pixels[0];
}

int PlainTiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return -1;
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  int first = -1;
  if (samples == 1) {  // palette lines as stored
    const std::size_t line = std::size_t(TIFFScanlineSize(tif));
    std::vector<std::uint8_t> pixels(line * height);
    for (std::uint32_t y = 0; y < height; ++y) TIFFReadScanline(tif, pixels.data() + line * y, y, 0);
    first = pixels[0];
  } else {  // libtiff's RGBA reader, as the decoder uses for colour
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    if (TIFFReadRGBAImage(tif, width, height, raster.data(), 1)) first = int(raster[0] & 0xFF);
  }
  TIFFClose(tif);
  return first;
}

int (*const kPlainReaders[])(const std::string&) = {nullptr, PlainPng, PlainJpeg, PlainTiff};

void BM_LibraryRead(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const int bits = int(state.range(1));
  PLBmp& bmp = const_cast<PLBmp&>(Picture(bits));
  if (!std::filesystem::exists(OurFile(f, bits))) f.encoder()->EncodeFile(OurFile(f, bits), &bmp);
  for (auto _ : state)
    if (kPlainReaders[state.range(0)](OurFile(f, bits)) < 0) state.SkipWithError("the library refused the file");
  state.SetLabel(std::string(f.ext) + " " + std::to_string(bits) + "-bit, plain library");
}

void LibraryArgs(benchmark::internal::Benchmark* b) {
  for (int format = 1; format < 4; ++format)
    for (int bits : {8, 32}) b->Args({format, bits});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int format = 0; format < 4; ++format)
    for (int bits : {8, 32}) b->Args({format, bits});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Write)->Apply(Args);
BENCHMARK(BM_ToolWrite)->Apply(Args);
BENCHMARK(BM_Read)->Apply(Args);
BENCHMARK(BM_LibraryRead)->Apply(LibraryArgs);
BENCHMARK(BM_ToolRead)->Apply(Args);

}  // namespace
