/*
 * Checks the text log that LogAppend writes and LogDelete removes, using a headless engine rooted
 * in a temporary folder. Each test may first seed an old file, then creates the engine, logs some
 * lines and reads the file back as raw bytes to check the run header, replaced or kept content,
 * the engine's bytes_written counter and the size warning.
 */
#include "devtools/log.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "support/test_engine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace zn {
namespace {

// Binary mode keeps every byte, including any '\r', so the check for '\r' below sees the file
// exactly as written.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, FirstLineOfARunReplacesTheFileAndStartsWithTheHeader) {
  test::TempDir dir;
  {
    std::ofstream old(dir / "debuglog.txt");
    old << "previous run\n";
  }
  test::HeadlessEngine he(dir.path());
  // After this call with true, the old "previous run" line is gone, because the header must match
  // at byte 0. The second true call does not clear again: both lines follow the header.
  LogAppend("debuglog.txt", true, "first %d", 1);
  LogAppend("debuglog.txt", true, "second");
  std::string text = Slurp(dir / "debuglog.txt");
  const std::string rule =
      "//----------------------------------------------------------------------------";
  std::regex header(rule + "\n//" + Sjis("■") + "\\d\\d/\\d\\d/\\d\\d time=\\d\\d:\\d\\d:\\d\\d\n" +
                    rule + "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, header)) << text;
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(text.substr(static_cast<std::size_t>(m.length(0))), "first 1\nsecond\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The counter includes the header's bytes, so after one run it equals the file's whole size.
  EXPECT_EQ(he.engine.log.bytes_written, text.size());
}

TEST(Log, WithoutClearFirstTheOldFileIsKept) {
  test::TempDir dir;
  {
    std::ofstream old(dir / "x.log");
    old << "kept\n";
  }
  test::HeadlessEngine he(dir.path());
  LogAppend("x.log", false, "new");
  std::string text = Slurp(dir / "x.log");
  // rfind from position 0 is a starts-with test: the old text stays first and the new header's
  // "//" follows it directly.
  EXPECT_EQ(text.rfind("kept\n//", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 4), "new\n");
}

TEST(Log, PastTenMegabytesEveryLineBringsTheWarning) {
  test::TempDir dir;
  test::HeadlessEngine he(dir.path());
  LogAppend("big.txt", true, "a");
  // One byte under kLogWarnBytes, the next line is still written below the limit and brings no
  // warning. That line pushes the count over, so each of the two later lines must add its own
  // warning.
  he.engine.log.bytes_written = kLogWarnBytes - 1;
  LogAppend("big.txt", true, "below the limit before this call");
  std::string before = Slurp(dir / "big.txt");
  EXPECT_EQ(before.find(Sjis("log が 10MB を超えました。")), std::string::npos);
  LogAppend("big.txt", true, "over");
  LogAppend("big.txt", true, "still over");
  std::string after = Slurp(dir / "big.txt");
  std::size_t first = after.find(Sjis("log が 10MB を超えました。"));
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(after.find(Sjis("log が 10MB を超えました。"), first + 1), std::string::npos);
  EXPECT_NE(after.find(Sjis("big.txt を削除していただくか")), std::string::npos);
}

TEST(Log, DeleteRemovesTheFile) {
  test::TempDir dir;
  test::HeadlessEngine he(dir.path());
  LogAppend("debuglog.txt", true, "x");
  LogDelete("debuglog.txt");
  EXPECT_FALSE(std::ifstream(dir / "debuglog.txt").good());
}

} // namespace
} // namespace zn
