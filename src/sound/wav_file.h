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
  // The format tag; for WAVE_FORMAT_EXTENSIBLE (0xFFFE) the tag of its sub-format, so that PCM
  // behind the extensible header plays as PCM.
  int format_tag = 0;
  bool extensible = false;
  std::uint32_t channel_mask = 0; // extensible only: the speakers the channels feed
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
// Sizes that overstate are not trusted: the walk goes by the bytes there are, whatever the
// RIFF size says, and a "data" chunk holds what the file holds after its header (also when
// its size is 0xFFFFFFFF, or 0 in a RIFF that claims nothing after it, as unfinished
// recordings leave them). Returns 0, or the sound thread's code: -10040 not RIFF, -10050 not
// WAVE, -10060 no usable "fmt " chunk, -10080 no "data" chunk inside the file.
int ParseWav(const std::uint8_t *bytes, std::size_t size, WavInfo *out);

// RIFF/WAVE, PCM, mono, 8000 Hz, 8 bits, 4000 samples at the midpoint 0x80.
std::vector<std::uint8_t> MakeSilentWav();

// Decodes a WAV file whose samples can't be played in place into interleaved 16-bit PCM, mixed
// down to stereo when it has more than two channels (`downmix.h`). Float samples keep their
// level (full scale 1.0). Returns 0, or -10200 when libsndfile can't read the format.
int ConvertWavToPcm(const std::uint8_t *bytes, std::size_t size, std::vector<std::uint8_t> *pcm,
                    AudioFormat *format);

// Writes a PCM WAV file image (the tools and tests make their sounds with it).
std::vector<std::uint8_t> MakePcmWav(const AudioFormat &format, const std::uint8_t *samples,
                                     std::size_t bytes);

} // namespace zn
