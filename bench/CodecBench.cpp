// Writing and reading the full-disc infra-red view (8-bit grey and 32-bit
// colour) as BMP, PNG, JPEG and TIFF, each beside the Debian command-line
// tool that does the same on the same picture (netpbm, libjpeg-turbo-progs),
// in the same run. The tools' times include starting the process and
// converting from or to PNM. Reading PNG, JPEG and TIFF (strips and tiles, 8,
// 24 and 32 bits) is also set beside the plain codec library (libpng, libjpeg,
// libtiff) decoding the same file in this process into the same lines
// (BM_ReadBesideLibrary, medians of five).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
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

// Reading beside the plain libraries: each case's file decoded by our decoder
// and by the plain library into the lines our decoder gives the caller (same
// pixel layout, top line first, in a bitmap made per decode), alternately
// in the same run. decoder_speed_of_library is the library's time over ours:
// higher is better, 1 means as fast, and the goal is at least 0.8 (within 1.25x).

// The colour disc with an alpha channel: opaque on the disc, clear around it.
const PLBmp& DiscWithAlpha() {
  static PLDIBSection b = [] {
    const PLDIBSection& disc = bench::FullDisc();
    PLDIBSection a;
    a.Create(disc.GetWidth(), disc.GetHeight(), PLPixelFormat::A8R8G8B8);
    for (int y = 0; y < disc.GetHeight(); ++y)
      for (int x = 0; x < disc.GetWidth(); ++x) {
        PLPixel32 p = disc.GetLineArray32()[y][x];
        p.a = (p.r | p.g | p.b) ? 255 : 0;
        a.GetLineArray32()[y][x] = p;
      }
    return a;
  }();
  return b;
}

// Output lines of the caller's layout: indices or grey (1 byte), blue, green,
// red (3 bytes), or blue, green, red, alpha (4 bytes), in a bitmap made as the
// decoder makes its own, so that both pay the same for fresh memory.
struct Lines {
  Lines(std::size_t width, std::size_t height, std::size_t bytesPerPixel) {
    bmp.Create(int(width), int(height),
               bytesPerPixel == 1 ? PLPixelFormat::I8 : bytesPerPixel == 3 ? PLPixelFormat::R8G8B8 : PLPixelFormat::A8R8G8B8);
  }
  std::uint8_t* Line(std::size_t y) { return bmp.GetLineArray()[y]; }
  PLAnyBmp bmp;
};

int PlainPng(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::unique_ptr<Lines> out;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  if (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  png_read_update_info(png, info);
  const std::size_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  out = std::make_unique<Lines>(width, height, png_get_rowbytes(png, info) / width);
  for (std::size_t y = 0; y < height; ++y) rows.push_back(out->Line(y));
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out->Line(0)[0];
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
  cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  Lines out(cinfo.output_width, cinfo.output_height, std::size_t(cinfo.output_components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[4];
    const JDIMENSION n = std::min<JDIMENSION>(4, cinfo.output_height - cinfo.output_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.Line(cinfo.output_scanline + i);
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return out.Line(0)[0];
}

// Samples of one pixel as the caller's blue, green, red, alpha; palette
// indices through the colour map, as libtiff's RGBA reader scales it.
struct TiffPixels {
  std::uint16_t samples = 1;
  bool alpha = false;
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  void ToBgra(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    for (std::size_t x = 0; x < count; ++x, in += samples, out += 4) {
      if (samples == 1) {
        out[0] = std::uint8_t(blue[*in] >> 8), out[1] = std::uint8_t(green[*in] >> 8),
        out[2] = std::uint8_t(red[*in] >> 8), out[3] = 255;
      } else {
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = alpha ? in[3] : 255;
      }
    }
  }
};

// Strips of palette indices are read straight into the lines (our decoder
// gives them as they are); strips of colour and every tiled picture become
// blue, green, red, alpha (our decoder reads tiles through libtiff's RGBA reader).
int PlainTiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return -1;
  std::uint32_t width = 0, height = 0;
  TiffPixels px;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &px.samples);
  px.alpha = px.samples == 4;
  if (px.samples == 1) TIFFGetField(tif, TIFFTAG_COLORMAP, &px.red, &px.green, &px.blue);
  const bool indices = px.samples == 1 && !TIFFIsTiled(tif);
  Lines out(width, height, indices ? 1 : 4);
  bool ok = true;
  if (indices) {
    for (std::uint32_t y = 0; ok && y < height; ++y) ok = TIFFReadScanline(tif, out.Line(y), y, 0) >= 0;
  } else if (!TIFFIsTiled(tif)) {
    std::vector<std::uint8_t> line(std::size_t(TIFFScanlineSize(tif)));
    for (std::uint32_t y = 0; ok && y < height; ++y) {
      ok = TIFFReadScanline(tif, line.data(), y, 0) >= 0;
      px.ToBgra(line.data(), out.Line(y), width);
    }
  } else {
    std::uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(tif)));
    for (std::uint32_t y = 0; ok && y < height; y += tileLength)
      for (std::uint32_t x = 0; ok && x < width; x += tileWidth) {
        ok = TIFFReadTile(tif, tile.data(), x, y, 0, 0) >= 0;
        const std::uint32_t w = std::min(tileWidth, width - x), h = std::min(tileLength, height - y);
        for (std::uint32_t r = 0; r < h; ++r)
          px.ToBgra(tile.data() + std::size_t(r) * tileWidth * px.samples, out.Line(y + r) + std::size_t(x) * 4, w);
      }
  }
  TIFFClose(tif);
  return ok ? out.Line(0)[0] : -1;
}

// A tiled TIFF of 256 x 256 tiles, PackBits as our encoder writes strips:
// palette indices for 8 bits, red, green, blue (and associated alpha) for more.
bool WriteTiledTiff(const PLBmp& bmp, const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const std::uint32_t width = std::uint32_t(bmp.GetWidth()), height = std::uint32_t(bmp.GetHeight()), side = 256;
  const bool grey = bmp.GetBitsPerPixel() == 8, alpha = bmp.HasAlpha();
  const std::uint16_t samples = grey ? 1 : alpha ? 4 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_PACKBITS));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(grey ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB));
  if (alpha) {
    const std::uint16_t kind = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
  }
  std::vector<std::uint16_t> map(256);
  for (std::size_t i = 0; i < 256; ++i) map[i] = std::uint16_t(i * 257);
  if (grey) TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  std::vector<std::uint8_t> tile(std::size_t(side) * side * samples);
  bool ok = true;
  for (std::uint32_t y = 0; ok && y < height; y += side)
    for (std::uint32_t x = 0; ok && x < width; x += side) {
      std::fill(tile.begin(), tile.end(), 0);
      for (std::uint32_t r = 0; r < side && y + r < height; ++r)
        for (std::uint32_t c = 0; c < side && x + c < width; ++c) {
          std::uint8_t* t = tile.data() + (std::size_t(r) * side + c) * samples;
          if (grey) {
            t[0] = bmp.GetLineArray()[y + r][x + c];
          } else {
            const PLPixel32& p = bmp.GetLineArray32()[y + r][x + c];
            t[0] = p.r, t[1] = p.g, t[2] = p.b;
            if (alpha) t[3] = p.a;
          }
        }
      ok = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
    }
  TIFFClose(tif);
  return ok;
}

struct ReadCase {
  const char* label;
  int format;  // in kFormats
  int bits;    // 8: the grey view, 24: the colour disc, 32: the colour disc with alpha
  bool tiled;
  int (*plain)(const std::string&);
};

const ReadCase kReadCases[] = {
    {"png 8-bit palette", 1, 8, false, PlainPng},
    {"png 24-bit", 1, 24, false, PlainPng},
    {"png 32-bit alpha", 1, 32, false, PlainPng},
    {"jpg 8-bit grey", 2, 8, false, PlainJpeg},
    {"jpg 24-bit colour", 2, 24, false, PlainJpeg},
    {"tif 8-bit palette, strips", 3, 8, false, PlainTiff},
    {"tif 24-bit, strips", 3, 24, false, PlainTiff},
    {"tif 32-bit alpha, strips", 3, 32, false, PlainTiff},
    {"tif 8-bit palette, tiles", 3, 8, true, PlainTiff},
    {"tif 24-bit, tiles", 3, 24, true, PlainTiff},
    {"tif 32-bit alpha, tiles", 3, 32, true, PlainTiff},
};

// The case's file, written once: strips by our encoders, tiles by libtiff.
std::string CaseFile(const ReadCase& c) {
  const Format& f = kFormats[c.format];
  const std::string path =
      Folder().Path("case" + std::to_string(c.bits) + (c.tiled ? "-tiles." : ".") + f.ext);
  if (std::filesystem::exists(path)) return path;
  const PLBmp& bmp = c.bits == 8 ? Picture(8) : c.bits == 24 ? Picture(32) : DiscWithAlpha();
  if (c.tiled) {
    if (!WriteTiledTiff(bmp, path)) return {};
  } else {
    f.encoder()->EncodeFile(path, const_cast<PLBmp*>(&bmp));
  }
  return path;
}

void BM_ReadBesideLibrary(benchmark::State& state) {
  const ReadCase& c = kReadCases[state.range(0)];
  const std::string path = CaseFile(c);
  PLAnyPicDecoder decoder;
  const auto ours = [&] {
    PLAnyBmp out;
    const auto start = std::chrono::steady_clock::now();
    decoder.DecodeFile(path, &out);
    benchmark::DoNotOptimize(out.GetLineArray()[0][0]);
    return bench::Seconds(start);
  };
  const auto library = [&] {
    const auto start = std::chrono::steady_clock::now();
    if (c.plain(path) < 0) return -1.0;
    return bench::Seconds(start);
  };
  // Each once untimed, so that neither pays for bringing the file in; then
  // the order alternates between repetitions.
  ours();
  if (library() < 0) {
    state.SkipWithError("the library refused the file");
    return;
  }
  static int turn = 0;
  double oursSeconds = 0, librarySeconds = 0;
  for (auto _ : state) {
    if (++turn % 2) {
      oursSeconds = ours();
      librarySeconds = library();
    } else {
      librarySeconds = library();
      oursSeconds = ours();
    }
    state.SetIterationTime(oursSeconds);
  }
  state.SetLabel(c.label);
  state.counters["ours_ms"] = oursSeconds * 1e3;
  state.counters["library_ms"] = librarySeconds * 1e3;
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
  state.counters["decoder_speed_of_library"] = librarySeconds / oursSeconds;
}

void ReadCases(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < int(std::size(kReadCases)); ++i) b->Arg(i);
  b->Apply(bench::MediansOfFive);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int format = 0; format < 4; ++format)
    for (int bits : {8, 32}) b->Args({format, bits});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Write)->Apply(Args);
BENCHMARK(BM_ToolWrite)->Apply(Args);
BENCHMARK(BM_Read)->Apply(Args);
BENCHMARK(BM_ReadBesideLibrary)->Apply(ReadCases);
BENCHMARK(BM_ToolRead)->Apply(Args);

}  // namespace
