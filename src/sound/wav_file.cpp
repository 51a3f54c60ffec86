// RIFF walking, the silent WAV and compressed-WAV conversion.
#include "sound/wav_file.h"

#include <algorithm>
#include <cstring>
#include <sndfile.h>

namespace zn {
namespace {

std::uint32_t Get32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
int Get16(const std::uint8_t *p) {
  return p[0] | p[1] << 8;
}
void Put32(std::vector<std::uint8_t> *v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i)
    v->push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<std::uint8_t> *v, int x) {
  v->push_back(static_cast<std::uint8_t>(x));
  v->push_back(static_cast<std::uint8_t>(x >> 8));
}

// libsndfile reads the file through these, from memory.
struct MemoryFile {
  const std::uint8_t *data;
  sf_count_t size;
  sf_count_t pos;
};
sf_count_t MemLength(void *user) {
  return static_cast<MemoryFile *>(user)->size;
}
sf_count_t MemSeek(sf_count_t offset, int whence, void *user) {
  auto *m = static_cast<MemoryFile *>(user);
  sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  sf_count_t to = base + offset;
  if (to < 0 || to > m->size) return -1;
  m->pos = to;
  return to;
}
sf_count_t MemRead(void *ptr, sf_count_t count, void *user) {
  auto *m = static_cast<MemoryFile *>(user);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->pos));
  if (n > 0) std::memcpy(ptr, m->data + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t MemWrite(const void *, sf_count_t, void *) {
  return 0;
}
sf_count_t MemTell(void *user) {
  return static_cast<MemoryFile *>(user)->pos;
}

} // namespace

bool WavInfo::PlainPcm() const {
  return format_tag == 1 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16) &&
         block_align == channels * bits / 8 && rate > 0;
}

int ParseWav(const std::uint8_t *bytes, std::size_t size, WavInfo *out) {
  *out = WavInfo{};
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0) return -10040;
  if (std::memcmp(bytes + 8, "WAVE", 4) != 0) return -10050;
  // The RIFF chunk may claim less than the file holds (trailing bytes are not ours) but never
  // more than it holds.
  const std::size_t limit =
      std::min<std::size_t>(size, 8 + static_cast<std::size_t>(Get32(bytes + 4)));
  bool have_fmt = false;
  std::size_t at = 12;
  while (at + 8 <= limit) {
    const std::uint8_t *chunk = bytes + at;
    const std::size_t length = Get32(chunk + 4);
    if (length > limit - at - 8) break; // runs past the file: nothing after it can be trusted
    const std::uint8_t *body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !have_fmt) {
      if (length < 14) return -10060;
      out->format_tag = Get16(body);
      out->channels = Get16(body + 2);
      out->rate = static_cast<int>(std::min<std::uint32_t>(Get32(body + 4), 0x7FFFFFFF));
      out->block_align = Get16(body + 12);
      out->bits = length >= 16 ? Get16(body + 14) : 0;
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return -10060;
      out->data = body;
      out->data_size = static_cast<std::uint32_t>(length);
      return 0;
    }
    at += 8 + length + (length & 1);
  }
  return have_fmt ? -10080 : -10060;
}

std::vector<std::uint8_t> MakePcmWav(const AudioFormat &f, const std::uint8_t *samples,
                                     std::size_t bytes) {
  std::vector<std::uint8_t> w;
  w.reserve(44 + bytes + 1);
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  Put32(&w, static_cast<std::uint32_t>(36 + bytes + (bytes & 1)));
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(&w, 16);
  Put16(&w, 1);
  Put16(&w, f.channels);
  Put32(&w, static_cast<std::uint32_t>(f.rate));
  Put32(&w, static_cast<std::uint32_t>(f.BytesPerSecond()));
  Put16(&w, f.BlockAlign());
  Put16(&w, f.bits);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  Put32(&w, static_cast<std::uint32_t>(bytes));
  w.insert(w.end(), samples, samples + bytes);
  if (bytes & 1) w.push_back(0);
  return w;
}

std::vector<std::uint8_t> MakeSilentWav() {
  const std::vector<std::uint8_t> silence(4000, 0x80);
  return MakePcmWav(AudioFormat{1, 8000, 8}, silence.data(), silence.size());
}

int ConvertWavToPcm(const std::uint8_t *bytes, std::size_t size, std::vector<std::uint8_t> *pcm,
                    AudioFormat *format) {
  MemoryFile m{bytes, static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
  SF_INFO info{};
  SNDFILE *f = sf_open_virtual(&io, SFM_READ, &info, &m);
  if (!f) return -10200;
  int rc = 0;
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || info.channels < 1 ||
      info.channels > 2 || info.samplerate <= 0 || info.frames < 0 ||
      info.frames > static_cast<sf_count_t>(0x7FFFFFFF) / (2 * info.channels)) {
    rc = -10200;
  } else {
    // Floating-point sources are clipped, not wrapped, when they exceed full scale.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    pcm->clear();
    std::vector<short> block(4096 * static_cast<std::size_t>(info.channels));
    for (;;) {
      const sf_count_t got = sf_readf_short(f, block.data(), 4096);
      if (got <= 0) break;
      const std::size_t n = static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels);
      const std::size_t at = pcm->size();
      pcm->resize(at + n * 2);
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(block[i]);
        (*pcm)[at + 2 * i] = static_cast<std::uint8_t>(v);
        (*pcm)[at + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      if (pcm->size() > 0x7FFFFFF0u) {
        rc = -10220;
        break;
      }
    }
    *format = AudioFormat{info.channels, info.samplerate, 16};
  }
  sf_close(f);
  return rc;
}

} // namespace zn
