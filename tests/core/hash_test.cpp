/*
 * Checks the hash functions against fixed vectors: MurmurHash2 with several seeds, LabelHash and
 * NameHash as seed-zero MurmurHash2 (NameHash with the top bit cleared), and Crc32, including a
 * CRC carried across two calls.
 */
#include "base/hash.h"

#include <cstring>
#include <gtest/gtest.h>

namespace zn {
namespace {

// One vector: the text is hashed over its strlen bytes with this seed and must give murmur.
struct HashCase {
  const char *text;
  std::uint32_t seed;
  std::uint32_t murmur;
};

// Published MurmurHash2 values (32-bit, little-endian reads).
TEST(Hash, MurmurHash2KnownVectors) {
  const HashCase cases[] = {
      {"", 0, 0x00000000u},
      {"", 1, 0x5BD15E36u},
      {"a", 0, 0x92685F5Eu},
      {"abc", 0, 0x13577C9Bu},
      {"Hello, world!", 0x9747B28Cu, 0xBEBA9B12u},
      {"The quick brown fox jumps over the lazy dog", 0, 0x212729D0u},
  };
  for (const HashCase &c : cases) {
    EXPECT_EQ(MurmurHash2(c.text, std::strlen(c.text), c.seed), c.murmur) << '"' << c.text << '"';
  }
}

TEST(Hash, NameHashIsSeedZeroMaskedTo31Bits) {
  // The names include a slash and two bytes above 0x7F, so bytes outside ASCII are hashed as they
  // stand.
  const char *names[] = {"W0", "SYSTEM", "bg", "a/b", "\x82\xa0"};
  for (const char *n : names) {
    std::uint32_t full = MurmurHash2(n, std::strlen(n), 0);
    EXPECT_EQ(LabelHash(n, std::strlen(n)), full);
    EXPECT_EQ(NameHash(n, std::strlen(n)), full & 0x7FFFFFFFu);
  }
}

TEST(Hash, Crc32KnownVectorsAndChaining) {
  EXPECT_EQ(Crc32("", 0), 0u);
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  // Passing the CRC of "12345" as the start value for "6789" must equal the CRC of all nine bytes,
  // so data can be checked in pieces.
  std::uint32_t part = Crc32("12345", 5);
  EXPECT_EQ(Crc32("6789", 4, part), 0xCBF43926u);
}

} // namespace
} // namespace zn
