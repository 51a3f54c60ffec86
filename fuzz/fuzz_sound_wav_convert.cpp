// Fuzz target: compressed WAV data converted to 16-bit PCM; the result must be whole frames.
#include "sound/wav_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> pcm;
  zn::AudioFormat f;
  if (zn::ConvertWavToPcm(data, size, &pcm, &f) == 0) {
    if (f.channels < 1 || f.channels > 2 || f.bits != 16) __builtin_trap();
    if (pcm.size() % static_cast<std::size_t>(f.BlockAlign()) != 0) __builtin_trap();
  }
  return 0;
}
