// Tone synthesis and the Ogg Vorbis encoder.
#include "tone_encode.h"

#include <algorithm>
#include <cmath>
#include <vorbis/vorbisenc.h>

namespace zn::tone {
namespace {
constexpr double kTwoPi = 6.283185307179586;

std::int16_t Clip(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
}
} // namespace

Pcm Sine(int channels, int rate, double hz, int ms, double amplitude, double right_hz) {
  Pcm p{channels, rate, {}};
  // The frame count truncates, so 22050 Hz for 1 ms gives 22 frames. Samples are interleaved, with
  // channel c of frame i at i * channels + c.
  const std::size_t frames = static_cast<std::size_t>(rate) * static_cast<std::size_t>(ms) / 1000;
  p.samples.resize(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Only the second channel (index 1) takes right_hz, and only when it is positive; any
      // further channels use hz.
      const double f = c == 1 && right_hz > 0 ? right_hz : hz;
      // The phase comes from the frame index rather than a running sum, so long tones don't drift.
      p.samples[i * channels + c] = Clip(amplitude * std::sin(kTwoPi * f * i / rate));
    }
  }
  return p;
}

Pcm Melody(int channels, int rate, const std::vector<std::pair<double, int>> &notes,
           double amplitude) {
  Pcm p{channels, rate, {}};
  for (const auto &[hz, ms] : notes) {
    const std::size_t frames = static_cast<std::size_t>(rate) * static_cast<std::size_t>(ms) / 1000;
    // The ramp is a quarter of the note but at most 10 ms: at 22050 Hz a 40 ms note has 882 frames
    // and edge = min(220, 220) = 220.
    const std::size_t edge =
        std::min<std::size_t>(frames / 4, static_cast<std::size_t>(rate) / 100);
    for (std::size_t i = 0; i < frames; ++i) {
      double env = 1.0;
      // The envelope rises linearly over the first edge frames and falls over the last edge
      // frames. With edge 220, frame 110 gets 0.5 and the last frame (881) gets 1/220.
      if (i < edge) env = static_cast<double>(i) / edge;
      if (frames - i <= edge) env = static_cast<double>(frames - i) / edge;
      // A fundamental with two quiet overtones sounds less like a test signal.
      const double t = static_cast<double>(i) / rate;
      // The weights sum to 1.0, so the peak stays near amplitude * env. A rest (hz 0) writes
      // silence for its length, and t restarts at 0 for each note.
      const double v =
          hz > 0 ? amplitude * env *
                       (0.7 * std::sin(kTwoPi * hz * t) + 0.2 * std::sin(kTwoPi * 2 * hz * t) +
                        0.1 * std::sin(kTwoPi * 3 * hz * t))
                 : 0.0;
      for (int c = 0; c < channels; ++c)
        p.samples.push_back(Clip(v));
    }
  }
  return p;
}

std::vector<std::uint8_t> To8Bit(const Pcm &pcm) {
  std::vector<std::uint8_t> out(pcm.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>((pcm.samples[i] >> 8) + 128);
  return out;
}

std::vector<std::uint8_t> ToBytes(const Pcm &pcm) {
  std::vector<std::uint8_t> out(pcm.samples.size() * 2);
  for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
    // The cast keeps the two's-complement bits, and the low byte goes first whatever the host
    // order, so -2 (0xFFFE) becomes FE FF.
    const auto v = static_cast<std::uint16_t>(pcm.samples[i]);
    out[2 * i] = static_cast<std::uint8_t>(v);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

std::vector<std::uint8_t> EncodeOgg(const Pcm &pcm, float quality, int serial) {
  std::vector<std::uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // An empty result is how the caller learns that the format was refused.
  if (vorbis_encode_init_vbr(&vi, pcm.channels, pcm.rate, quality) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "zntone");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet header, comments, codebooks;
  // The three header packets go in first, and the flush below puts them on pages of their own
  // ahead of any audio page.
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  auto put = [&](const ogg_page &pg) {
    out.insert(out.end(), pg.header, pg.header + pg.header_len);
    out.insert(out.end(), pg.body, pg.body + pg.body_len);
  };
  while (ogg_stream_flush(&os, &page) != 0)
    put(page);
  const std::size_t frames = pcm.Frames();
  std::size_t at = 0;
  bool eos = false;
  while (!eos) {
    // Up to 1024 frames are fed per pass. Once every frame is in, n is 0, and writing 0 frames
    // ends the input, which lets libvorbis emit the final page carrying the eos flag that ends
    // this loop.
    const std::size_t n = std::min<std::size_t>(1024, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float **buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < pcm.channels; ++c)
          buffer[c][i] = pcm.samples[(at + i) * pcm.channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      at += n;
    }
    // Each finished block is analysed and passed through the bitrate manager. Its packets then
    // enter the stream, and pageout returns pages only when they are full.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (!eos && ogg_stream_pageout(&os, &page) != 0) {
          put(page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  // Teardown runs in the reverse order of setup.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

} // namespace zn::tone
