// gvarsynth: writes a synthesised GVAR level 0 stream to a file.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/gvarsynth/GvarSynth.h"

namespace {

// Printed to standard output by --help and to standard error by Fail. The values in parentheses
// repeat the defaults of GvarSynthOptions by hand, so a default changed there has to be changed
// here too.
const char kUsage[] =
    "usage: gvarsynth [options] OUTPUT\n"
    "  --satellite N          spacecraft id 8-15 (13)\n"
    "  --first-line N         first line of the frame (1)\n"
    "  --scans N              scans per frame, 8 lines each (16)\n"
    "  --first-column N       first column of the frame (1)\n"
    "  --columns N            columns, rounded up to a multiple of 4 (600)\n"
    "  --frames N             frames (1)\n"
    "  --no-frame-end         leave the frame-end bit of the closing documentation block clear\n"
    "  --above-5mib           pad every frame with idle blocks past 5 MiB\n"
    "  --min-frame-bytes N    pad every frame with idle blocks past N bytes\n"
    "  --sad-per-scan N       idle blocks after each scan (1)\n"
    "  --sad-bytes N          data part of an idle block (8040)\n"
    "  --no-block15           leave out block 15\n"
    "  --text TYPE:TEXT       a text message block (types 10, 20-23), laid out in lines as a\n"
    "                         text block carries them; repeatable\n"
    "  --start-time SECONDS   frame start, seconds since 1970 UTC (1357041600)\n"
    "  --interval SECONDS     between frame starts (1800)\n"
    "faults (BLOCK counts every planned block in stream order from 0; see --list):\n"
    "  --corrupt-header BLOCK:COPY   damage header copy 0-2 of a block\n"
    "  --bad-checksum BLOCK          wrong checksum in a documentation block\n"
    "  --missing BLOCK               leave a block out\n"
    "  --noise BLOCK:N               N noise bytes before a block\n"
    "  --cut BYTES                   end the stream after BYTES bytes (mid-block)\n"
    "  --seed N                      seed of the noise bytes\n"
    "  --list                        print the planned blocks to standard output\n";

// Exit status 2 marks a bad command line, as against 1 for a failed write. Being noreturn, it lets
// callers carry on below the call as if the check had passed.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "gvarsynth: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// Parses a whole decimal number or ends the program. The range test also keeps the callers' casts
// to narrower types from losing bits, so a limit must fit the field that it guards.
long long Number(const std::string& option, const std::string& text, long long low, long long high) {
  // strtoll sets errno on overflow but does not reset it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // Empty text needs its own test, because strtoll gives 0 for it with end at the terminator. The
  // test of *end refuses trailing characters, as in "12x".
  if (text.empty() || errno != 0 || *end != '\0' || value < low || value > high)
    Fail(option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" + text +
         "\"");
  return value;
}

// "A:B" into two numbers.
std::pair<long long, long long> Pair(const std::string& option, const std::string& text, long long highFirst,
                                     long long lowSecond, long long highSecond) {
  // Splits at the first colon: "12:1" gives 12 and 1, while "12:1:0" fails because Number refuses
  // "1:0". The braces evaluate left to right, so a bad first number is reported before a bad
  // second one.
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) Fail(option + " wants A:B, not \"" + text + "\"");
  return {Number(option, text.substr(0, colon), 0, highFirst),
          Number(option, text.substr(colon + 1), lowSecond, highSecond)};
}

}  // namespace

int main(int argc, char** argv) {
  GvarSynthOptions o;
  GvarSynthFaults& f = o.faults;
  std::string output;
  bool list = false;
  // 1,073,741,824, which still fits the int that block indexes are cast to.
  constexpr long long kMaxBlock = 1LL << 30;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i past it, so an option must call this exactly once. The
    // argument is taken whatever it looks like: "--seed -1" reads -1 as the seed, and the range
    // test then refuses it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " wants a value");
      return argv[++i];
    };
    // Leaves at once, so no output name is needed, though errors in earlier arguments have already
    // been reported.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--satellite") {
      o.satellite = static_cast<int>(Number(arg, value(), 8, 15));
    } else if (arg == "--first-line") {
      o.firstLine = static_cast<int>(Number(arg, value(), 1, 32767));
    } else if (arg == "--scans") {
      // 4095 scans make 32,760 lines.
      o.scans = static_cast<int>(Number(arg, value(), 1, 4095));
    } else if (arg == "--first-column") {
      o.firstColumn = static_cast<int>(Number(arg, value(), 1, 32767));
    } else if (arg == "--columns") {
      // 32,764 is 4 * 8191, so rounding up to a multiple of 4 cannot push an accepted value past
      // the limit.
      o.columns = static_cast<int>(Number(arg, value(), 4, 32764));
    } else if (arg == "--frames") {
      o.frames = static_cast<int>(Number(arg, value(), 0, 100000));
    } else if (arg == "--no-frame-end") {
      o.frameEndBit = false;
    } else if (arg == "--above-5mib") {
      // 5 * 1024 * 1024. This and --min-frame-bytes set the same field, so the later one on the
      // command line wins.
      o.minFrameBytes = 5242880;
    } else if (arg == "--min-frame-bytes") {
      o.minFrameBytes = static_cast<std::uint64_t>(Number(arg, value(), 0, 1LL << 40));
    } else if (arg == "--sad-per-scan") {
      o.sadBlocksPerScan = static_cast<int>(Number(arg, value(), 0, 100000));
    } else if (arg == "--sad-bytes") {
      // At least 3 bytes, because the kind of an idle block sits at byte 2 of its data part.
      o.sadBytes = static_cast<int>(Number(arg, value(), 3, 40979));
    } else if (arg == "--no-block15") {
      o.block15 = false;
    } else if (arg == "--text") {
      std::string v = value();
      // Only the first colon separates, so the text may hold more: "10:Time: 12:00" gives type 10
      // and the text "Time: 12:00".
      std::size_t colon = v.find(':');
      if (colon == std::string::npos) Fail("--text wants TYPE:TEXT");
      GvarSynthTextMessage message;
      message.type = static_cast<int>(Number(arg, v.substr(0, colon), 0, 255));
      message.text = GvarLayOutText(v.substr(colon + 1));
      o.texts.push_back(message);
    } else if (arg == "--start-time") {
      // The upper limit is the last second of 2037 UTC.
      o.startTime = Number(arg, value(), 0, 2145916799);
    } else if (arg == "--interval") {
      o.frameIntervalSeconds = static_cast<int>(Number(arg, value(), 0, 86400 * 366));
    } else if (arg == "--corrupt-header") {
      auto [block, copy] = Pair(arg, value(), kMaxBlock, 0, 2);
      f.corruptHeaderCopy.emplace_back(static_cast<int>(block), static_cast<int>(copy));
    } else if (arg == "--bad-checksum") {
      f.badChecksum.push_back(static_cast<int>(Number(arg, value(), 0, kMaxBlock)));
    } else if (arg == "--missing") {
      f.missingBlocks.push_back(static_cast<int>(Number(arg, value(), 0, kMaxBlock)));
    } else if (arg == "--noise") {
      // The noise before a block is limited to 1 << 26 bytes, 64 MiB; 0 is accepted and adds none.
      auto [block, n] = Pair(arg, value(), kMaxBlock, 0, 1 << 26);
      f.noiseBefore.emplace_back(static_cast<int>(block), static_cast<int>(n));
    } else if (arg == "--cut") {
      // 0 is a real cut that leaves an empty stream; no cut is the default of -1, which cannot be
      // given here.
      f.cutAt = Number(arg, value(), 0, 1LL << 50);
    } else if (arg == "--seed") {
      f.seed = static_cast<std::uint32_t>(Number(arg, value(), 0, 0xFFFFFFFFLL));
    } else if (arg == "--list") {
      // Only noted here, since the list can be printed once the stream has been generated.
      list = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // Must stay behind the known options. An output name that begins with a dash ends up here as
      // well, so it has to be written with a path, such as "./-x".
      Fail("unknown option " + arg);
    } else if (output.empty()) {
      output = arg;
    } else {
      Fail("one output file only");
    }
  }
  // An empty argument leaves output empty and is therefore reported here too.
  if (output.empty()) Fail("no output file");

  CGvarSynth synth(o);
  if (!synth.WriteFile(output)) {
    std::fprintf(stderr, "gvarsynth: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  // Generating the stream is what fills Blocks(), so the list follows the write and is not printed
  // when the write fails. Columns are separated by tabs; a block left out shows offset -1, and
  // several faults share the last column, as in "missing checksum ".
  if (list) {
    std::printf("block\tid\tframe\tscan\toffset\tlength\tfaults\n");
    for (const GvarSynthBlock& b : synth.Blocks())
      std::printf("%d\t%d\t%d\t%d\t%" PRId64 "\t%d\t%s%s%s%s\n", b.index, b.id, b.frame, b.scan, b.offset, b.length,
                  b.missing ? "missing " : "", b.corruptHeader ? "header " : "", b.badChecksum ? "checksum " : "",
                  b.cut ? "cut" : "");
  }
  return 0;
}
