// Sounds made by our own code: tones and short melodies as 16-bit PCM, and an Ogg Vorbis
// encoder (libvorbisenc) with a fixed stream serial, so the same input always gives the same
// file. The demo game, the game tests, the unit tests and the benchmarks make their sounds here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zn::tone {

// Interleaved 16-bit samples.
struct Pcm {
  int channels = 2;
  int rate = 44100;
  std::vector<std::int16_t> samples;
  std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// A sine of `hz` for `ms` milliseconds at `amplitude` (0..1), the same on every channel; a
// `right_hz` other than 0 gives the second channel its own pitch.
Pcm Sine(int channels, int rate, double hz, int ms, double amplitude, double right_hz = 0);
// A melody: notes as (frequency in Hz, 0 = rest; length in ms), each with a short attack and
// release so the joins don't click.
Pcm Melody(int channels, int rate, const std::vector<std::pair<double, int>> &notes,
           double amplitude);
// PCM as 8-bit unsigned samples (for WAV files of 8 bits).
std::vector<std::uint8_t> To8Bit(const Pcm &pcm);
// PCM as little-endian bytes.
std::vector<std::uint8_t> ToBytes(const Pcm &pcm);

// Encodes to Ogg Vorbis (quality -0.1..1). Empty on failure. `serial` names the logical
// stream; two files with different serials can be chained.
std::vector<std::uint8_t> EncodeOgg(const Pcm &pcm, float quality, int serial = 0x5A4E);

} // namespace zn::tone
