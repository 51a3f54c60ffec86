// WAV files in memory: a bounded RIFF walk to the format and the samples, the silent sound of
// the ROOT channel, and the conversion of compressed formats (ADPCM, mu-law, A-law, GSM 6.10,
// float, wide PCM) to 16-bit PCM through libsndfile.
#pragma once
#include "platform/audio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zn {

struct WavInfo {
  int format_tag = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
  int block_align = 0;
  const std::uint8_t *data = nullptr; // the data chunk, inside the walked bytes
  std::uint32_t data_size = 0;
  // The samples can be played in place: PCM, 1 or 2 channels of 8 or 16 bits.
  bool PlainPcm() const;
};

// Walks the RIFF chunks (every size checked against the bytes; odd chunks carry a pad byte).
// Returns 0, or the sound thread's code: -10040 not RIFF, -10050 not WAVE, -10060 no usable
// "fmt " chunk, -10080 no "data" chunk inside the file.
int ParseWav(const std::uint8_t *bytes, std::size_t size, WavInfo *out);

// RIFF/WAVE, PCM, mono, 8000 Hz, 8 bits, 4000 samples at the midpoint 0x80.
std::vector<std::uint8_t> MakeSilentWav();

// Decodes a WAV file whose samples can't be played in place into interleaved 16-bit PCM.
// Returns 0, or -10200 when the format can't be converted (or has more than two channels).
int ConvertWavToPcm(const std::uint8_t *bytes, std::size_t size, std::vector<std::uint8_t> *pcm,
                    AudioFormat *format);

// Writes a PCM WAV file image (the tools and tests make their sounds with it).
std::vector<std::uint8_t> MakePcmWav(const AudioFormat &format, const std::uint8_t *samples,
                                     std::size_t bytes);

} // namespace zn
