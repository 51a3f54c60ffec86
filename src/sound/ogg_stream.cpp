// vorbisfile over a file in memory.
#include "sound/ogg_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zn {
namespace {

std::size_t ReadCallback(void *ptr, std::size_t size, std::size_t count, void *source) {
  auto *s = static_cast<OggStream *>(source);
  if (size == 0) return 0;
  // Only whole items are copied. With size 4 and 10 bytes left, it copies 2 items (8 bytes), and
  // at the end of the data it returns 0, which vorbisfile takes as end of file.
  const std::size_t left = s->size_ - s->position_;
  const std::size_t items = std::min(count, left / size);
  std::memcpy(ptr, s->data_ + s->position_, items * size);
  s->position_ += items * size;
  return items;
}

// SEEK_SET keeps base 0. The target may equal size, which is the end of the data.
int SeekCallback(void *source, ogg_int64_t offset, int whence) {
  auto *s = static_cast<OggStream *>(source);
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(s->position_);
  if (whence == SEEK_END) base = static_cast<ogg_int64_t>(s->size_);
  const ogg_int64_t to = base + offset;
  if (to < 0 || to > static_cast<ogg_int64_t>(s->size_)) return -1;
  s->position_ = static_cast<std::size_t>(to);
  return 0;
}

// The stream only points at the bytes and never frees them, so closing does nothing.
int CloseCallback(void *) {
  return 0;
}

long TellCallback(void *source) {
  return static_cast<long>(static_cast<OggStream *>(source)->position_);
}

} // namespace

OggStream::~OggStream() {
  if (open_) ov_clear(&file_);
}

int OggStream::Open(const std::uint8_t *data, std::size_t size) {
  // Reopening also drops the downmix, so a new stream reads its own channels until MixDownToStereo
  // is called.
  if (open_) ov_clear(&file_);
  open_ = false;
  downmix_ = StereoDownmix{};
  data_ = data;
  size_ = size;
  position_ = 0;
  const ov_callbacks callbacks{ReadCallback, SeekCallback, CloseCallback, TellCallback};
  const int rc = ov_open_callbacks(this, &file_, nullptr, 0, callbacks);
  if (rc == 0) open_ = true;
  return rc;
}

long OggStream::Read(std::uint8_t *out, int bytes) {
  int section = 0;
  // The arguments are little-endian (0), 2-byte words and signed (1).
  if (downmix_.channels == 0)
    return ov_read(&file_, reinterpret_cast<char *>(out), bytes, 0, 2, 1, &section);
  float **pcm = nullptr;
  // Asks for bytes/4 frames because each stereo output frame is 4 bytes. For example, 4096 bytes
  // asks for 1024 frames and returns up to 4096.
  const long frames = ov_read_float(&file_, &pcm, bytes / 4, &section);
  if (frames <= 0) return frames;
  DownmixPlanar(downmix_, pcm, static_cast<std::size_t>(frames), out);
  return frames * 4;
}

void OggStream::MixDownToStereo(int channels) {
  downmix_ = MakeDownmix(VorbisSpeakers(channels));
}

} // namespace zn
