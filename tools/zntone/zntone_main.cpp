// zntone: makes sounds from tones, for the demo game and the tests (never downloaded).
//   zntone sine OUT.wav|OUT.ogg [--hz F] [--right-hz F] [--ms N] [--rate R] [--channels C]
//                               [--bits 8|16] [--amp A] [--quality Q]
//   zntone demo DIR    the demo game's title music, advance effect and voice line
#include "sound/wav_file.h"
#include "tone_encode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: zntone sine OUT.wav|OUT.ogg [--hz F] [--right-hz F] [--ms N] [--rate R]\n"
    "                   [--channels 1|2] [--bits 8|16] [--amp A] [--quality Q]\n"
    "       zntone demo DIR\n";

// A failed open, a short write or a failed close all give false. Close is checked because buffered
// data can fail to flush there.
bool WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool EndsWith(const std::string &s, const char *tail) {
  const std::size_t n = std::strlen(tail);
  // The match is case-sensitive, so "x.OGG" takes the WAV path.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool Save(const std::string &path, const zn::tone::Pcm &pcm, int bits, float quality) {
  std::vector<std::uint8_t> bytes;
  // The format is chosen by extension alone. bits matters only for WAV output and quality only for
  // Ogg.
  if (EndsWith(path, ".ogg")) {
    bytes = zn::tone::EncodeOgg(pcm, quality);
  } else {
    const std::vector<std::uint8_t> samples =
        bits == 8 ? zn::tone::To8Bit(pcm) : zn::tone::ToBytes(pcm);
    bytes = zn::MakePcmWav(zn::AudioFormat{pcm.channels, pcm.rate, bits}, samples.data(),
                           samples.size());
  }
  // An empty buffer from a failed Ogg encode is reported the same way as a write failure.
  if (bytes.empty() || !WriteFile(path, bytes)) {
    std::fprintf(stderr, "zntone: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int Demo(const std::string &dir) {
  using Notes = std::vector<std::pair<double, int>>;
  // Title music: a calm phrase in C major that loops.
  const Notes title = {{523.25, 400}, {659.25, 400}, {783.99, 400},  {659.25, 400}, {698.46, 400},
                       {880.00, 400}, {783.99, 800}, {0, 200},       {587.33, 400}, {698.46, 400},
                       {659.25, 400}, {587.33, 400}, {523.25, 1000}, {0, 200}};
  // The advance effect: two quick rising blips.
  const Notes advance = {{1318.5, 40}, {1760.0, 60}};
  // The voice line: a sung-sounding rise and fall.
  const Notes voice = {{220.0, 180}, {246.94, 180}, {293.66, 240}, {261.63, 200}, {220.0, 300}};
  // The && chain stops at the first failed Save and returns 0 only if all three files were
  // written. DIR is not created here; if it is missing, the first write fails.
  return Save(dir + "/title.ogg", zn::tone::Melody(2, 44100, title, 0.35), 16, 0.3f) &&
                 Save(dir + "/advance.wav", zn::tone::Melody(1, 22050, advance, 0.3), 16, 0) &&
                 Save(dir + "/voice.ogg", zn::tone::Melody(1, 22050, voice, 0.5), 16, 0.2f)
             ? 0
             : 1;
}

} // namespace

int main(int argc, char **argv) {
  // Help and version are checked only as the first argument, before any other parsing.
  if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && !std::strcmp(argv[1], "--version")) {
    std::printf("zntone %s\n", ZN_VERSION);
    return 0;
  }
  // "demo" with any other argument count falls through to the usage error below, with exit code 2.
  if (argc == 3 && !std::strcmp(argv[1], "demo")) return Demo(argv[2]);
  if (argc < 3 || std::strcmp(argv[1], "sine") != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  double hz = 440, right_hz = 0, amp = 0.5, quality = 0.4;
  int ms = 1000, rate = 44100, channels = 2, bits = 16;
  // Options come in flag/value pairs from argv[3] on. Every value is parsed as a double, even for
  // integer options, so "--ms 1.9" becomes 1.
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // A trailing flag with no value is rejected before its name is checked, even if the flag is
    // unknown.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zntone: %s needs a value\n", a.c_str());
      return 2;
    }
    const char *v = argv[++i];
    char *end = nullptr;
    const double x = std::strtod(v, &end);
    // Empty values and trailing text are refused: for "12abc", end stops at 'a'.
    if (!*v || *end) {
      std::fprintf(stderr, "zntone: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
    if (a == "--hz")
      hz = x;
    else if (a == "--right-hz")
      right_hz = x;
    else if (a == "--ms")
      ms = static_cast<int>(x);
    else if (a == "--rate")
      rate = static_cast<int>(x);
    else if (a == "--channels")
      channels = static_cast<int>(x);
    else if (a == "--bits")
      bits = static_cast<int>(x);
    else if (a == "--amp")
      amp = x;
    else if (a == "--quality")
      quality = x;
    else {
      std::fprintf(stderr, "zntone: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The ranges are checked after all parsing. hz, amp and quality are not range-checked here.
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate < 1000 ||
      rate > 192000 || ms < 0 || ms > 600000) {
    std::fputs("zntone: channels 1|2, bits 8|16, rate 1000..192000, ms 0..600000\n", stderr);
    return 2;
  }
  // Exit codes are 0 for success, 1 for a failed write and 2 for a usage error.
  return Save(argv[2], zn::tone::Sine(channels, rate, hz, ms, amp, right_hz), bits,
              static_cast<float>(quality))
             ? 0
             : 1;
}
