// Checks the mix a game test's headless run wrote (--audio-out) against directives, one a
// line, with times in ms counted from the mix's first non-zero sample:
//   fade FROM TO AMP          a fade-in to full volume that began at the onset: the peak of
//                             each 10 ms window every 100 ms follows 4000 log10(v/256) mB with
//                             v = t * 256 / 1000 (the thread's passes lag by up to 20 ms)
//   level FROM TO VOLUME AMP  the left peak is AMP at VOLUME (0..256) by the millibel law
//   silent FROM TO            every sample is 0
//   match FILE FROM TO TOL    the window holds FILE's samples (WAV or Ogg at 48 kHz) at some
//                             alignment, each within TOL steps
// Usage: zn_mix_check MIX.wav DIRECTIVES FILE_FOLDER
#include "sound/ogg_stream.h"
#include "sound/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>; // interleaved stereo

bool ReadFile(const std::string &path, std::vector<std::uint8_t> *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

// Any 16-bit WAV or Ogg file as interleaved stereo.
bool Load(const std::string &path, Samples *out, int *rate) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFile(path, &bytes)) return false;
  std::vector<std::int16_t> raw;
  int channels = 0;
  zn::WavInfo w;
  if (zn::ParseWav(bytes.data(), bytes.size(), &w) == 0 && w.bits == 16) {
    raw.resize(w.data_size / 2);
    std::memcpy(raw.data(), w.data, raw.size() * 2);
    channels = w.channels;
    *rate = w.rate;
  } else {
    zn::OggStream s;
    if (s.Open(bytes.data(), bytes.size()) != 0) return false;
    const vorbis_info *vi = ov_info(s.File(), -1);
    channels = vi->channels;
    *rate = static_cast<int>(vi->rate);
    std::uint8_t buf[4096];
    for (long n; (n = s.Read(buf, sizeof buf)) > 0;) {
      const std::size_t at = raw.size();
      raw.resize(at + static_cast<std::size_t>(n) / 2);
      std::memcpy(raw.data() + at, buf, static_cast<std::size_t>(n));
    }
  }
  out->clear();
  for (std::size_t i = 0; i + channels <= raw.size(); i += channels) {
    out->push_back(raw[i]);
    out->push_back(raw[i + channels - 1]);
  }
  return channels == 1 || channels == 2;
}

double Law(double volume) {
  if (volume <= 0) return 0;
  const double mb = std::max(-10000.0, std::trunc(4000.0 * std::log10(volume / 256.0)));
  return std::pow(10.0, mb / 2000.0);
}

int Peak(const Samples &m, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i < to && 2 * i < m.size(); ++i)
    peak = std::max(peak, std::abs(static_cast<int>(m[2 * i])));
  return peak;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: zn_mix_check MIX.wav DIRECTIVES FILE_FOLDER\n", stderr);
    return 2;
  }
  Samples mix;
  int rate = 0;
  if (!Load(argv[1], &mix, &rate) || rate != 48000) {
    std::fprintf(stderr, "cannot read the mix %s\n", argv[1]);
    return 1;
  }
  std::size_t onset = 0;
  while (2 * onset < mix.size() && mix[2 * onset] == 0 && mix[2 * onset + 1] == 0)
    ++onset;
  auto frame = [&](double ms) { return onset + static_cast<std::size_t>(ms * 48); };
  std::ifstream in(argv[2]);
  std::string line;
  int failures = 0, line_no = 0;
  auto fail = [&](const std::string &what) {
    std::fprintf(stderr, "%s:%d: %s\n", argv[2], line_no, what.c_str());
    ++failures;
  };
  while (std::getline(in, line)) {
    ++line_no;
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind[0] == '#') continue;
    if (kind == "fade") {
      double from, to, amp;
      words >> from >> to >> amp;
      for (double t = from; t <= to; t += 100) {
        const int peak = Peak(mix, frame(t), frame(t + 10));
        const double low = amp * 32767 * Law((t - 5) * 256 / 1000) * 0.985 - 2;
        const double high = amp * 32767 * Law(std::min(256.0, (t + 45) * 256 / 1000)) * 1.015 + 2;
        if (peak < low || peak > high)
          fail("fade at " + std::to_string(t) + " ms: peak " + std::to_string(peak) + " outside " +
               std::to_string(low) + ".." + std::to_string(high));
      }
    } else if (kind == "level") {
      double from, to, volume, amp;
      words >> from >> to >> volume >> amp;
      const int peak = Peak(mix, frame(from), frame(to));
      const double want = amp * 32767 * Law(volume);
      if (std::abs(peak - want) > want * 0.015 + 2)
        fail("level " + std::to_string(from) + ".." + std::to_string(to) + ": peak " +
             std::to_string(peak) + ", want " + std::to_string(want));
    } else if (kind == "silent") {
      double from, to;
      words >> from >> to;
      for (std::size_t i = 2 * frame(from); i < 2 * frame(to) && i < mix.size(); ++i) {
        if (mix[i] != 0) {
          fail("not silent at " + std::to_string((i / 2 - onset) / 48.0) + " ms");
          break;
        }
      }
    } else if (kind == "match") {
      std::string file;
      double from, to;
      int tol;
      words >> file >> from >> to >> tol;
      Samples src;
      int src_rate = 0;
      if (!Load(std::string(argv[3]) + "/" + file, &src, &src_rate) || src_rate != 48000) {
        fail("cannot read " + file + " at 48 kHz");
        continue;
      }
      const std::size_t a = frame(from), b = frame(to);
      bool found = false;
      for (std::size_t at = 0; !found && 2 * (at + b - a) <= src.size(); ++at) {
        found = true;
        for (std::size_t i = 0; found && i < 2 * (b - a); ++i)
          found = std::abs(mix[2 * a + i] - src[2 * at + i]) <= tol;
      }
      if (!found)
        fail("the mix " + std::to_string(from) + ".." + std::to_string(to) + " ms does not hold " +
             file);
    } else {
      fail("unknown directive " + kind);
    }
  }
  return failures ? 1 : 0;
}
