// Fuzz target: the RIFF walker of WAV files; what it finds must lie inside the bytes.
#include "sound/wav_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zn::WavInfo w;
  if (zn::ParseWav(data, size, &w) == 0) {
    if (w.data < data || w.data + w.data_size > data + size) __builtin_trap();
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < w.data_size; ++i)
      sum = static_cast<std::uint8_t>(sum + w.data[i]);
  }
  return 0;
}
