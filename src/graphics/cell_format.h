// Cell files: a set of JPEG pictures (each with an optional greyscale JPEG alpha part) that a
// layer shows one at a time. Shared by the engine, the zncg tool and the tests.
//
// Layout (little-endian):
//   0   4  magic "ZNCL" (written by our tools; the engine does not require it)
//   4   4  format version (kCellVersion)
//   8   1  picture count
//   12  4  alpha flag (1 = every picture has an alpha part)
//   16  12 three u32 values reported to scripts as they are
//   32  ... three arrays of count u32: picture offset, colour length, alpha length
// Every picture's colour part is followed directly by its alpha part; both are scrambled with
// kCellScrambleCycle, indexed by the byte's position from the start of the colour part.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zn {

constexpr char kCellMagic[4] = {'Z', 'N', 'C', 'L'};
constexpr std::uint32_t kCellVersion = 1;
constexpr std::size_t kCellCountOffset = 8;
constexpr std::size_t kCellAlphaFlagOffset = 12;
constexpr std::size_t kCellInfoOffset = 16; // three u32 values
constexpr std::size_t kCellTableOffset = 32;
constexpr std::size_t kCellMaxPictures = 255; // the count is one byte

// The scrambling cycle: byte j of a picture is combined with entry j mod 16 by exclusive or.
constexpr std::uint8_t kCellScrambleCycle[16] = {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x6B, 0xD4, 0x18,
                                                 0xA7, 0x4F, 0x2E, 0xB3, 0x70, 0xC9, 0x15, 0x8D};

// Scrambles or unscrambles (the same operation) `n` bytes whose first byte has position `j0`.
inline void ScrambleCellBytes(std::uint8_t *p, std::size_t n, std::size_t j0 = 0) {
  for (std::size_t i = 0; i < n; ++i)
    p[i] ^= kCellScrambleCycle[(j0 + i) & 15];
}

} // namespace zn
