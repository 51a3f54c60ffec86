// Fixtures for the game-file tests: archives written with the pack writer, config blobs.
#pragma once
#include "engine/engine.h"
#include "platform/files.h"
#include "resource/pack_format.h"
#include "resource/pack_writer.h"
#include "support/test_engine.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace zn::test {

// Copies the characters byte for byte with no terminator, so Bytes("pack") is four bytes long and
// compares equal to what a loader returns for a four-byte file.
inline std::vector<std::uint8_t> Bytes(const std::string &s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The output depends only on n and seed because the generator is seeded explicitly, so a test
// fails the same way on every run. Each byte is the low 8 bits of one draw.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto &b : v)
    b = static_cast<std::uint8_t>(rng());
  return v;
}

inline PackInput Member(const std::string &name, std::vector<std::uint8_t> bytes) {
  PackInput in;
  in.name = name;
  in.bytes = std::move(bytes);
  return in;
}

// Only the parent folders of path are created, so the file itself can be written next.
inline void MakeDirs(const std::string &path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

// ASSERT_TRUE inside a void helper ends only this helper on failure, not the calling test, so the
// caller goes on and fails later on missing data. repair and level are handed unchanged to the
// pack writer.
inline void WritePack(const std::string &path, const std::vector<PackInput> &members,
                      bool repair = false, int level = 6) {
  MakeDirs(path);
  PackWriteOptions o;
  o.repair = repair;
  o.level = level;
  std::string error;
  ASSERT_TRUE(WritePackArchive(path, members, o, &error)) << error;
}

inline void WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  MakeDirs(path);
  ASSERT_TRUE(WriteWholeFile(path, bytes.data(), bytes.size()));
}

// EXPECT_TRUE records a failed read and still returns, so the test continues with whatever v
// holds.
inline std::vector<std::uint8_t> ReadFile(const std::string &path) {
  std::vector<std::uint8_t> v;
  EXPECT_TRUE(ReadWholeFile(path, &v)) << path;
  return v;
}

// Lowers the soft limit on open descriptors while it lives (the pack index build keeps archive
// handles within a quarter of it).
class DescriptorLimit {
public:
  // The current limits are saved before anything changes, so the destructor can restore them. Only
  // the soft limit is lowered, and the hard limit keeps its value. Copying is deleted, so the
  // limits are restored only once.
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit &) = delete;
  DescriptorLimit &operator=(const DescriptorLimit &) = delete;

private:
  rlimit saved_{};
};

// A znbin\zncfg.zbn image.
struct ConfigBlob {
  std::uint32_t width = 800, height = 600, shown = 1;
  std::uint8_t image_order[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  std::uint8_t sound_order[4] = {1, 2, 0, 0};
  std::uint32_t frame_thread = 0, debug = 0, sound = 1, resizable = 0, caption = 1;
  std::uint32_t loose_dev = 0, loose_release = 0;
  std::string title = "Test";
  // The buffer is 78 zero bytes plus the title, so "Test" gives 82 bytes. Bytes 0-15, 60-63 and
  // 72-75 are never written and stay zero. The title's length goes at 76 as 16 bits and its text
  // at 78, with no terminator.
  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> b(78 + title.size(), 0);
    StoreU32(&b[16], width);
    StoreU32(&b[20], height);
    StoreU32(&b[24], shown);
    std::copy(image_order, image_order + 8, b.begin() + 28);
    std::copy(sound_order, sound_order + 4, b.begin() + 36);
    StoreU32(&b[40], frame_thread);
    StoreU32(&b[44], debug);
    StoreU32(&b[48], sound);
    StoreU32(&b[52], resizable);
    StoreU32(&b[56], caption);
    StoreU32(&b[64], loose_dev);
    StoreU32(&b[68], loose_release);
    StoreU16(&b[76], static_cast<std::uint16_t>(title.size()));
    std::copy(title.begin(), title.end(), b.begin() + 78);
    return b;
  }
};

} // namespace zn::test
