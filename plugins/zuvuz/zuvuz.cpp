// libzuvuz: the engine's block compressor. LZ4 blocks behind a 16-byte header:
//   "ZUV1", u32 original length, u32 LZ4 block length, u32 CRC-32 of the original bytes
// (all little-endian). The checksum lets Uncompress refuse damaged input that LZ4 alone
// would decode into wrong bytes.
//
// Status codes: 0 success, 1 bad argument or header, 2 output buffer too small, 3 damaged
// LZ4 data, 4 checksum mismatch.
#include <cstdint>
#include <cstring>
#include <lz4.h>

// Gives the four entry points C linkage, so their names are not mangled, and default visibility,
// so the shared library exports them by those names.
#define ZUVUZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The header holds the 4 magic bytes and three u32 fields: length at 4, LZ4 length at 8, checksum
// at 12.
constexpr std::uint32_t kHeaderSize = 16;
constexpr unsigned char kMagic[4] = {'Z', 'U', 'V', '1'};

// Reads little-endian whatever the host byte order is, so bytes 10 00 00 00 give 16.
std::uint32_t Load32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// The inverse of Load32: the lowest byte is written first.
void Store32(unsigned char *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Lookup table for the reflected CRC-32 polynomial; entry i is byte i shifted through eight rounds
// of the polynomial.
struct CrcTable {
  std::uint32_t t[256];
  CrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};

std::uint32_t Crc32(const unsigned char *p, std::size_t n) {
  // A function-local static, so it is built on the first call and C++ builds it only once even if
  // first calls run at the same time.
  static const CrcTable table;
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i)
    c = table.t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  // Starting at all ones and inverting at the end is standard CRC-32, so zero bytes give a
  // checksum of 0.
  return c ^ 0xFFFFFFFFu;
}

} // namespace

// The buffer size to pass to Compress for this input. It returns 0 for input LZ4 refuses, so
// callers must treat 0 as a refusal.
ZUVUZ_EXPORT std::uint32_t ZUVuz_CompressedLength(std::uint32_t source_length) {
  if (source_length > static_cast<std::uint32_t>(LZ4_MAX_INPUT_SIZE)) return 0;
  return kHeaderSize +
         static_cast<std::uint32_t>(LZ4_compressBound(static_cast<int>(source_length)));
}

// `*output_length` is the capacity on entry and the bytes written on success. The header is
// written only after LZ4 has succeeded.
ZUVUZ_EXPORT std::int32_t ZUVuz_Compress(const void *source, std::uint32_t source_length,
                                         void *output, std::uint32_t *output_length) {
  // A null source is accepted only together with a length of 0.
  if ((!source && source_length) || !output || !output_length) return 1;
  if (source_length > static_cast<std::uint32_t>(LZ4_MAX_INPUT_SIZE)) return 1;
  std::uint32_t capacity = *output_length;
  if (capacity < kHeaderSize) return 2;
  auto *out = static_cast<unsigned char *>(output);
  std::uint32_t room = capacity - kHeaderSize;
  // LZ4 takes its capacity as an int, so larger buffers are clamped to INT32_MAX.
  if (room > static_cast<std::uint32_t>(INT32_MAX)) room = INT32_MAX;
  int packed = 0;
  // Empty input skips LZ4 and leaves `packed` at 0. The output is then the 16-byte header alone,
  // with a checksum of 0.
  if (source_length > 0) {
    packed = LZ4_compress_default(static_cast<const char *>(source),
                                  reinterpret_cast<char *>(out + kHeaderSize),
                                  static_cast<int>(source_length), static_cast<int>(room));
    // LZ4_compress_default returns 0 when the compressed block does not fit in `room`, which is
    // reported as too small an output.
    if (packed <= 0) return 2;
  }
  std::memcpy(out, kMagic, 4);
  Store32(out + 4, source_length);
  Store32(out + 8, static_cast<std::uint32_t>(packed));
  Store32(out + 12, Crc32(static_cast<const unsigned char *>(source), source_length));
  *output_length = kHeaderSize + static_cast<std::uint32_t>(packed);
  return 0;
}

// Returns 0 both for a missing or wrong header and for an empty original, so 0 alone does not say
// which.
ZUVUZ_EXPORT std::uint32_t ZUVuz_UncompressedLength(const void *source,
                                                    std::uint32_t source_length) {
  const auto *in = static_cast<const unsigned char *>(source);
  if (!in || source_length < kHeaderSize || std::memcmp(in, kMagic, 4) != 0) return 0;
  return Load32(in + 4);
}

ZUVUZ_EXPORT std::int32_t ZUVuz_Uncompress(const void *source, std::uint32_t source_length,
                                           void *output, std::uint32_t *output_length) {
  const auto *in = static_cast<const unsigned char *>(source);
  if (!in || !output_length || source_length < kHeaderSize || std::memcmp(in, kMagic, 4) != 0)
    return 1;
  std::uint32_t original = Load32(in + 4);
  std::uint32_t packed = Load32(in + 8);
  // The block must fill the rest of the input exactly, so truncated input and trailing bytes are
  // both refused. The subtraction cannot wrap because the length is already at least 16.
  if (packed != source_length - kHeaderSize) return 1;
  // The capacity is checked before any byte is written, so the caller can size a buffer with
  // UncompressedLength and retry.
  if (original > *output_length) return 2;
  if (original > 0 && !output) return 1;
  // Keeps the length within int range before it is cast for LZ4.
  if (original > static_cast<std::uint32_t>(LZ4_MAX_INPUT_SIZE)) return 1;
  if (original == 0) {
    // An empty original must carry an empty block.
    if (packed != 0) return 3;
  } else {
    int got = LZ4_decompress_safe(reinterpret_cast<const char *>(in + kHeaderSize),
                                  static_cast<char *>(output), static_cast<int>(packed),
                                  static_cast<int>(original));
    // A block that decodes to fewer bytes than the header's length counts as damaged too.
    if (got < 0 || static_cast<std::uint32_t>(got) != original) return 3;
  }
  // The checksum is checked after decoding, so on status 4 the output already holds the rejected
  // bytes and `*output_length` keeps its old value.
  if (Crc32(static_cast<const unsigned char *>(output), original) != Load32(in + 12)) return 4;
  *output_length = original;
  return 0;
}
