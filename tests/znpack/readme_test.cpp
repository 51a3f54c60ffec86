// The README's commands for a release and a single-file game, run exactly as written. The game
// and the commands are taken from README.md itself, so this test follows any change to them: it
// runs them in a temporary folder with the built tools on PATH, as a reader would from the
// source tree (where `build/bin` is the build's folder).
#include "graphics/image_decode.h"
#include "platform/files.h"
#include "platform/png_write.h"
#include "support/run_tool.h"
#include "support/test_engine.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zn::test {
namespace {

namespace fs = std::filesystem;

// The body of the first fenced block that follows the first line holding `after` and whose
// body holds `holding`; empty when there is none.
std::string FencedBlock(const std::string &text, const std::string &after,
                        const std::string &holding) {
  std::size_t at = text.find(after);
  if (at == std::string::npos) return "";
  for (;;) {
    std::size_t open = text.find("\n```", at);
    if (open == std::string::npos) return "";
    std::size_t body = text.find('\n', open + 1);
    std::size_t close = text.find("\n```", body);
    if (body == std::string::npos || close == std::string::npos) return "";
    std::string block = text.substr(body + 1, close - body);
    if (block.find(holding) != std::string::npos) return block;
    at = close + 4;
  }
}

// The colour of the pixel at (x, y) of a PNG frame, as 0xRRGGBB; -1 when it can't be read.
long FramePixel(const std::string &png, int x, int y) {
  std::vector<std::uint8_t> bytes;
  DecodedImage img;
  if (!ReadWholeFile(png, &bytes) || !DecodeImage(2, bytes.data(), bytes.size(), &img).ok() ||
      x >= img.width || y >= img.height)
    return -1;
  const std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return static_cast<long>(p[2]) << 16 | p[1] << 8 | p[0];
}

TEST(Readme, ReleaseAndSingleFileGameCommandsRunAsWritten) {
  const std::string readme = ReadText(std::string(ZN_SOURCE_ROOT) + "/README.md");
  ASSERT_FALSE(readme.empty());
  const std::string game = FencedBlock(readme, "a minimal game:", "SYSTEM_START:");
  const std::string commands = FencedBlock(readme, "**release layout**", "znpack bundle");
  ASSERT_FALSE(game.empty()) << "the README's minimal game was not found";
  ASSERT_FALSE(commands.empty()) << "the README's release commands were not found";

  TempDir t;
  const std::string bin = fs::absolute(BinDir()).string();
  ASSERT_TRUE(WriteWholeFile(t / "main.zns", game.data(), game.size()));
  // The picture the game names (bg\title), in one colour.
  std::vector<std::uint8_t> px(32 * 32 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = 0x20, px[i + 1] = 0x60, px[i + 2] = 0xC0, px[i + 3] = 0xFF;
  fs::create_directories(t / "art/bg");
  ASSERT_TRUE(WritePngBgra(t / "art/bg/title.png", px.data(), 32, 32, 32 * 4));
  // `build/bin` as in the source tree, and on PATH a `zanove` that plays a few frames headless
  // and keeps the last one: the minimal game runs until Escape.
  fs::create_directories(t / "build");
  fs::create_directory_symlink(bin, t / "build/bin");
  fs::create_directories(t / "path");
  const std::string wrapper = "#!/bin/sh\nexec " + ShellQuote(bin + "/zanove") +
                              " --headless --virtual-time --frames 5 --dump-frame " +
                              ShellQuote(t / "release.png") + " \"$@\"\n";
  ASSERT_TRUE(WriteWholeFile(t / "path/zanove", wrapper.data(), wrapper.size()));
  fs::permissions(t / "path/zanove", fs::perms::owner_all);
  ASSERT_TRUE(WriteWholeFile(t / "commands.sh", commands.data(), commands.size()));

  ToolRun r = RunShell("cd " + ShellQuote(t.path()) + " && PATH=" + ShellQuote(t / "path") + ":" +
                       ShellQuote(bin) + ":\"$PATH\" bash -e commands.sh");
  ASSERT_EQ(r.status, 0) << commands << "\n" << r.output;
  // The release played its title picture.
  EXPECT_EQ(FramePixel(t / "release.png", 4, 4), 0xC06020) << r.output;

  // The single-file game is the whole game: moved alone to another folder, it plays the same.
  fs::create_directories(t / "elsewhere");
  fs::rename(t / "mygame.bin", t / "elsewhere/mygame.bin");
  ToolRun alone =
      RunShell(ShellQuote(t / "elsewhere/mygame.bin") +
               " --headless --virtual-time --frames 5 --dump-frame " + ShellQuote(t / "alone.png"));
  EXPECT_EQ(alone.status, 0) << alone.output;
  EXPECT_EQ(FramePixel(t / "alone.png", 4, 4), 0xC06020) << alone.output;
}

} // namespace
} // namespace zn::test
