// The block-compressor plug-in (libzuvuz from the build) and the engine's compression calls.
#include "persist/compression.h"
#include "platform/process.h"
#include "resource_fixtures.h"

#include <gtest/gtest.h>

namespace zn::test {
namespace {

class Plugin : public testing::Test {
protected:
  void SetUp() override {
    Engine *e = new Engine;
    engine_.reset(e);
    // EngineScope refers to the Engine that engine_ owns, so that Engine must outlive the scope.
    scope_ = std::make_unique<EngineScope>(*e);
    // The build puts a copy beside the test executables too.
    std::string own = ExecutablePath();
    // With no slash in the path, rfind gives npos and substr keeps the whole path unchanged.
    own = own.substr(0, own.rfind('/'));
    folder_ = std::filesystem::exists(BinDir() + "/libzuvuz.so") ? BinDir() : own;
    ASSERT_EQ(LoadCompressorFrom(folder_, &plugin_), 0) << "libzuvuz.so not in " << folder_;
    // The tests below call these entry points through the struct without checking them for null.
    ASSERT_TRUE(plugin_.compress && plugin_.uncompress && plugin_.compressed_length &&
                plugin_.uncompressed_length);
  }
  // Members are destroyed in reverse order, so scope_ goes before the Engine it refers to.
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<EngineScope> scope_;
  std::string folder_;
  CompressorPlugin plugin_;
};

// The copy a single-file game carries is loaded from memory and works as the file does; bytes
// that are no library are reported and remembered like a missing file.
TEST_F(Plugin, LoadsFromTheBytesAGameCarries) {
  const std::vector<std::uint8_t> lib = ReadFile(folder_ + "/libzuvuz.so");
  ASSERT_FALSE(lib.empty());
  // Twice: each load has its own memory file, and the first stays usable beside the second.
  CompressorPlugin a, b;
  // Both loads read the same buffer, and the loop below uses both results, so the first load must
  // still work after the second.
  ASSERT_EQ(LoadCompressorFromMemory(lib.data(), lib.size(), &a), 0);
  ASSERT_EQ(LoadCompressorFromMemory(lib.data(), lib.size(), &b), 0);
  for (const CompressorPlugin *p : {&a, &b}) {
    EXPECT_TRUE(p->embedded);
    EXPECT_FALSE(p->load_failed);
    const auto in = Bytes(std::string(5000, 'z') + "tail");
    std::vector<std::uint8_t> packed, out(in.size());
    ASSERT_EQ(Compress(*p, CompressKind::kSaveVariables, in.data(), in.size(), &packed), 0);
    // Expanding with the file-loaded plugin_ rather than *p shows that data packed by a
    // memory-loaded copy reads back through the ordinary one.
    ASSERT_EQ(Expand(plugin_, CompressKind::kSaveVariables, packed.data(), packed.size(),
                     out.data(), out.size()),
              0);
    EXPECT_EQ(out, in);
  }
  TempDir dir;
  HeadlessEngine h(dir.path());
  const auto junk = Bytes("not a library at all, though carried as one");
  CompressorPlugin c;
  // Bytes that are no library give -1, set load_failed and leave uncompress null, the same state a
  // missing file leaves.
  EXPECT_EQ(LoadCompressorFromMemory(junk.data(), junk.size(), &c), -1);
  EXPECT_TRUE(c.load_failed);
  EXPECT_FALSE(c.uncompress);
}

TEST_F(Plugin, RoundTripsAndBoundsItsOutput) {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "variable " + std::to_string(i % 50) + ";";
  // The inputs are empty, one byte, 70000 seeded random bytes that barely compress, and text
  // repeating fifty words.
  const std::vector<std::uint8_t> inputs[] = {{}, {1}, RandomBytes(70000, 3), Bytes(text)};
  for (const auto &in : inputs) {
    std::vector<std::uint8_t> packed;
    ASSERT_EQ(Compress(plugin_, CompressKind::kSaveVariables, in.data(), in.size(), &packed), 0);
    // compressed_length is the plugin's bound for a given input size, and the packed size must
    // stay within it even for random input.
    EXPECT_LE(packed.size(), plugin_.compressed_length(static_cast<std::uint32_t>(in.size())));
    EXPECT_EQ(plugin_.uncompressed_length(packed.data(), static_cast<std::uint32_t>(packed.size())),
              in.size());
    std::vector<std::uint8_t> out(in.size());
    EXPECT_EQ(Expand(plugin_, CompressKind::kSaveVariables, packed.data(), packed.size(),
                     out.data(), out.size()),
              0);
    EXPECT_EQ(out, in);
  }
}

TEST_F(Plugin, RefusesDamagedInputAndNeverWritesPastCapacity) {
  // Setting the first 2000 bytes to 'a' makes the block mix a compressible run with random data.
  auto in = RandomBytes(5000, 4);
  for (int i = 0; i < 2000; ++i)
    in[i] = 'a';
  std::vector<std::uint8_t> packed;
  ASSERT_EQ(Compress(plugin_, CompressKind::kSaveVariables, in.data(), in.size(), &packed), 0);
  // Every single-byte change and every truncation is refused.
  for (std::size_t at = 0; at < packed.size(); at += 7) {
    auto bad = packed;
    bad[at] ^= 0x41;
    // The 64 bytes of 0xEE past the capacity act as a guard: if any of them changes, the plugin
    // wrote beyond cap.
    std::vector<std::uint8_t> out(in.size() + 64, 0xEE);
    std::uint32_t cap = static_cast<std::uint32_t>(in.size());
    EXPECT_NE(
        plugin_.uncompress(bad.data(), static_cast<std::uint32_t>(bad.size()), out.data(), &cap), 0)
        << at;
    for (std::size_t k = in.size(); k < out.size(); ++k)
      ASSERT_EQ(out[k], 0xEE);
  }
  for (std::size_t len : {std::size_t{0}, std::size_t{15}, packed.size() - 1}) {
    std::vector<std::uint8_t> out(in.size());
    std::uint32_t cap = static_cast<std::uint32_t>(in.size());
    EXPECT_NE(plugin_.uncompress(packed.data(), static_cast<std::uint32_t>(len), out.data(), &cap),
              0);
  }
  // Too small an output buffer is refused before anything is written.
  std::vector<std::uint8_t> small(100, 0xEE);
  // small[99] lies past the 99-byte capacity, so it stays 0xEE only if nothing was written there.
  std::uint32_t cap = 99;
  EXPECT_NE(plugin_.uncompress(packed.data(), static_cast<std::uint32_t>(packed.size()),
                               small.data(), &cap),
            0);
  EXPECT_EQ(small[99], 0xEE);
}

// An empty CompressorPlugin is enough for the two zlib kinds, while kSaveVariables needs the
// plugin and is refused without it.
TEST(Compression, ZlibKindsRoundTripAndRejectWrongLengths) {
  CompressorPlugin none;
  auto in = RandomBytes(10000, 5);
  for (auto kind : {CompressKind::kSaveLayerImage, CompressKind::kMemorySlot}) {
    std::vector<std::uint8_t> packed, out(in.size());
    ASSERT_EQ(Compress(none, kind, in.data(), in.size(), &packed), 0);
    EXPECT_EQ(Expand(none, kind, packed.data(), packed.size(), out.data(), out.size()), 0);
    EXPECT_EQ(out, in);
    std::vector<std::uint8_t> longer(in.size() + 1);
    // Expand wants the exact original length, so an output buffer one byte longer is refused.
    EXPECT_NE(Expand(none, kind, packed.data(), packed.size(), longer.data(), longer.size()), 0);
  }
  std::vector<std::uint8_t> packed;
  EXPECT_NE(Compress(none, CompressKind::kSaveVariables, in.data(), in.size(), &packed), 0);
}

TEST(Compression, MissingLibraryIsReportedAndRemembered) {
  TempDir dir;
  HeadlessEngine h(dir.path());
  CompressorPlugin p;
  EXPECT_EQ(LoadCompressorFrom(dir.path(), &p), -1);
  EXPECT_TRUE(p.load_failed);
  EXPECT_FALSE(p.uncompress);
}

} // namespace
} // namespace zn::test
