// The engine's own picture format .zcg: raw BGRA rows in two parts, each stored plainly, with
// zlib or with the block-compressor plug-in, so that two workers can expand them at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct CompressorPlugin;

constexpr char kZcgMagic[4] = {'Z', 'C', 'G', '\0'};
constexpr std::size_t kZcgHeaderSize = 56;
constexpr std::size_t kZcgWidthOffset = 4, kZcgHeightOffset = 8, kZcgMethodOffset = 16;
constexpr std::size_t kZcgPart1Offset = 32, kZcgPart2Offset = 48; // expanded, stored sizes

enum ZcgMethod : std::int32_t { kZcgStored = 0, kZcgZlib = 1, kZcgPlugin = 2 };

// The header fields of a .zcg file, checked against the file's size.
struct ZcgHeader {
  std::int32_t width = 0, height = 0, method = 0;
  std::uint32_t expanded[2] = {}, stored[2] = {};
};
// Parses and validates the header: magic, sizes within 1..8192, a known method, parts that
// expand to exactly the picture and lie inside the file. Returns 0, kErrImageSize (100091) for
// a size out of range, or -1 for any other damage.
int ParseZcgHeader(const std::uint8_t *data, std::size_t size, ZcgHeader *out);

// Builds a .zcg file from BGRA rows (stride width x 4). `split_rows` rows go into part 1
// (negative: half the picture). Returns 0, or a non-zero status with `error` set.
int EncodeZcg(const std::uint8_t *bgra, int width, int height, ZcgMethod method, int split_rows,
              const CompressorPlugin *plugin, std::vector<std::uint8_t> *out, std::string *error);

// Expands one stored part with `method` into exactly `expected` bytes. 0 on success.
int ExpandZcgPart(int method, const CompressorPlugin *plugin, const std::uint8_t *stored,
                  std::size_t stored_length, std::uint8_t *out, std::size_t expected);

} // namespace zn
