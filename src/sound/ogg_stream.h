// Ogg Vorbis from memory through vorbisfile. The callbacks read from the in-memory file (a
// read stops at its end; a seek outside 0..size fails), so a damaged file can't reach past it.
#pragma once
#include "sound/downmix.h"

#include <cstddef>
#include <cstdint>
#include <vorbis/vorbisfile.h>

namespace zn {

class OggStream {
public:
  OggStream() = default;
  OggStream(const OggStream &) = delete;
  OggStream &operator=(const OggStream &) = delete;
  ~OggStream();

  // 0, or vorbisfile's negative code.
  int Open(const std::uint8_t *data, std::size_t size);
  bool IsOpen() const { return open_; }
  OggVorbis_File *File() { return &file_; }
  // Little-endian signed 16-bit samples; bytes read, 0 at the end, or vorbisfile's error.
  // (Mixed down: whole stereo frames of 4 bytes.)
  long Read(std::uint8_t *out, int bytes);
  // From now on Read gives the stream's channels mixed down to stereo (`downmix.h`).
  void MixDownToStereo(int channels);

  // The callbacks' view of the file (public for the callbacks).
  const std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t position_ = 0;

private:
  OggVorbis_File file_{};
  bool open_ = false;
  StereoDownmix downmix_; // channels 0: none
};

} // namespace zn
