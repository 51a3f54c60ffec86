// RIFF walking, the silent WAV and compressed-WAV conversion.
#include "sound/wav_file.h"

#include "sound/downmix.h"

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
  // The RIFF size is often wrong (too small after an edit, 0 or 0xFFFFFFFF from a recorder that
  // never finished the file): the walk goes by the bytes there are.
  const std::uint32_t riff_size = Get32(bytes + 4);
  bool have_fmt = false;
  std::size_t at = 12;
  while (at + 8 <= size) {
    const std::uint8_t *chunk = bytes + at;
    const std::size_t length = Get32(chunk + 4);
    const std::size_t left = size - at - 8;
    const std::uint8_t *body = chunk + 8;
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return -10060;
      // A size past the end of the file (0xFFFFFFFF, or a file cut short) means what there is;
      // so does 0 when the RIFF size leaves nothing for the chunk.
      const bool unfinished = length == 0 && left > 0 &&
                              (riff_size == 0 || riff_size == 0xFFFFFFFFu ||
                               static_cast<std::size_t>(riff_size) + 8 <= at + 8);
      out->data = body;
      out->data_size = static_cast<std::uint32_t>(
          std::min<std::size_t>(unfinished || length > left ? left : length, 0xFFFFFFFFu));
      return 0;
    }
    if (length > left) break; // runs past the file: nothing after it can be trusted
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !have_fmt) {
      if (length < 14) return -10060;
      out->format_tag = Get16(body);
      out->channels = Get16(body + 2);
      out->rate = static_cast<int>(std::min<std::uint32_t>(Get32(body + 4), 0x7FFFFFFF));
      out->block_align = Get16(body + 12);
      out->bits = length >= 16 ? Get16(body + 14) : 0;
      // WAVE_FORMAT_EXTENSIBLE: the real tag is the first word of the sub-format GUID when the
      // rest is the standard base (00000000-0000-0010-8000-00AA00389B71).
      static constexpr std::uint8_t kGuidBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      if (out->format_tag == 0xFFFE && length >= 40) {
        out->extensible = true;
        out->channel_mask = Get32(body + 20);
        if (std::memcmp(body + 28, kGuidBase, sizeof kGuidBase) == 0 && Get16(body + 26) == 0)
          out->format_tag = Get16(body + 24);
      }
      have_fmt = true;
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
  // libsndfile gets the sizes the walk settled on: a copy that ends with the samples, with a
  // RIFF and a data size that say so, when the file's own sizes overstate or are missing.
  WavInfo walked;
  const bool walked_ok = ParseWav(bytes, size, &walked) == 0;
  std::vector<std::uint8_t> repaired;
  if (walked_ok) {
    const std::size_t data_at = static_cast<std::size_t>(walked.data - bytes);
    const std::size_t end = data_at + walked.data_size;
    if (Get32(bytes + data_at - 4) != walked.data_size || Get32(bytes + 4) < end - 8) {
      repaired.assign(bytes, bytes + end);
      for (int i = 0; i < 4; ++i) {
        repaired[4 + i] = static_cast<std::uint8_t>((end - 8) >> (8 * i));
        repaired[data_at - 4 + i] = static_cast<std::uint8_t>(walked.data_size >> (8 * i));
      }
      bytes = repaired.data();
      size = repaired.size();
    }
  }
  MemoryFile m{bytes, static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
  SF_INFO info{};
  SNDFILE *f = sf_open_virtual(&io, SFM_READ, &info, &m);
  if (!f) return -10200;
  const int type = info.format & SF_FORMAT_TYPEMASK;
  const int out_channels = std::min(info.channels, 2);
  int rc = 0;
  if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || info.channels < 1 ||
      info.samplerate <= 0 || info.frames < 0 ||
      info.frames > static_cast<sf_count_t>(0x7FFFFFFF) / (2 * out_channels)) {
    rc = -10200;
  } else {
    // Read as float, which libsndfile gives at full scale 1.0 for every source (integer,
    // float or double), and rounded to 16 bits here: read as short, float and double samples
    // would come through unscaled, as 0 or +-1.
    StereoDownmix mix;
    if (info.channels > 2)
      mix = MakeDownmix(WavSpeakers(info.channels, walked_ok ? walked.channel_mask : 0));
    pcm->clear();
    constexpr sf_count_t kBlock = 4096;
    std::vector<float> block(static_cast<std::size_t>(kBlock) *
                             static_cast<std::size_t>(info.channels));
    for (;;) {
      const sf_count_t got = sf_readf_float(f, block.data(), kBlock);
      if (got <= 0) break;
      const std::size_t frames = static_cast<std::size_t>(got);
      const std::size_t at = pcm->size();
      pcm->resize(at + frames * 2 * static_cast<std::size_t>(out_channels));
      std::uint8_t *out = pcm->data() + at;
      if (info.channels > 2) {
        DownmixInterleaved(mix, block.data(), frames, out);
      } else {
        for (std::size_t i = 0; i < frames * static_cast<std::size_t>(info.channels); ++i) {
          const auto v = static_cast<std::uint16_t>(FloatToShort(block[i]));
          out[2 * i] = static_cast<std::uint8_t>(v);
          out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
      }
      if (pcm->size() > 0x7FFFFFF0u) {
        rc = -10220;
        break;
      }
    }
    *format = AudioFormat{out_channels, info.samplerate, 16};
  }
  sf_close(f);
  return rc;
}

} // namespace zn
