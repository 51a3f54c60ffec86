// Fuzz target: opening an Ogg Vorbis file from memory as the sound thread does, then seeking
// and decoding a bounded amount of it.
#include "sound/ogg_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zn::OggStream s;
  if (s.Open(data, size) != 0) return 0;
  OggVorbis_File *f = s.File();
  if (!ov_seekable(f) || ov_streams(f) > 1 || !ov_info(f, -1)) return 0;
  const double total = ov_time_total(f, -1);
  if (total > 0) ov_time_seek(f, total / 2);
  std::uint8_t buf[4096];
  for (int i = 0; i < 64; ++i) {
    const long n = s.Read(buf, sizeof buf);
    if (n <= 0) break;
  }
  ov_pcm_seek(f, 0);
  s.Read(buf, sizeof buf);
  return 0;
}
