#include "base/error_report.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

TEST(ErrorText, BuiltinsWinOverTheCatalogueAndUnknownCodesGetTheInternalText) {
  test::HeadlessEngine he;
  he.engine.errors.catalogue = {{104060, "catalogue 104060"}, {555555, "catalogue text"}};
  EXPECT_EQ(ErrorText(104060), Sjis("[%s]ファイルが\n存在しません。"));
  EXPECT_EQ(ErrorText(555555), "catalogue text");
  EXPECT_EQ(ErrorText(123456),
            Sjis("[内部エラー]"
                 "\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。"));
  EXPECT_FALSE(ErrorText(100000).empty());
}

TEST(Report, MissingCatalogueFileShowsTheBuiltinTextWithTheName) {
  test::HeadlessEngine he;
  ReportErrorNoLocation(104060, 1, "znbin\\zne.zbn");
  EXPECT_EQ(he.engine.errors.last_message, Sjis("[znbin\\zne.zbn]ファイルが\n存在しません。"));
  EXPECT_EQ(he.engine.core.quit_requested.load(), 1);
  EXPECT_TRUE(he.engine.errors.fatal_reported);
  EXPECT_FALSE(he.engine.errors.report_has_file); // outside any task: no location
}

TEST(Report, FatalFlagIsStoredNotCombinedAndTheDialogShowsOnce) {
  test::HeadlessEngine he;
  ReportErrorPlainNoLocation(100010, 1);
  EXPECT_TRUE(he.engine.errors.shown_once);
  EXPECT_EQ(he.engine.core.quit_requested.load(), 1);
  ReportErrorPlainNoLocation(110010, 0); // a later non-fatal report clears the quit request
  EXPECT_EQ(he.engine.core.quit_requested.load(), 0);
  EXPECT_EQ(he.engine.errors.report_count, 2);
}

TEST(Report, PlainRoutinesFormatWithoutArguments) {
  test::HeadlessEngine he;
  he.engine.errors.catalogue = {{777001, "value %d and %s"}};
  ReportErrorPlainNoLocation(777001, 0);
  EXPECT_EQ(he.engine.errors.last_message, "value  and ");
  ReportErrorNoLocation(777001, 0, 42, "x");
  EXPECT_EQ(he.engine.errors.last_message, "value 42 and x");
}

// A buffer that could not be allocated is reported with its own text and its size, not as the
// name of a file that could not be read.
TEST(Report, AllocationFailureShowsItsOwnTextWithTheSize) {
  test::HeadlessEngine he;
  ReportAllocationFailure("", 8192, 9000);
  EXPECT_EQ(he.engine.errors.last_code, 104030);
  EXPECT_EQ(he.engine.errors.last_message, Sjis("メモリ確保エラーです。[](8192, 9000)"));
  EXPECT_TRUE(he.engine.errors.fatal_reported);
  ReportAllocationFailure("bg.1", 3, 4);
  EXPECT_EQ(he.engine.errors.last_message, Sjis("メモリ確保エラーです。[bg.1](3, 4)"));
}

struct FormatCase {
  const char *format;
  std::vector<FormatArg> args;
  const char *expect;
};

TEST(FormatMessage, TypedArgumentsMakeHostileTemplatesHarmless) {
  const FormatCase cases[] = {
      {"%d/%5d/%-3d|", {FormatArg(7), FormatArg(42), FormatArg(1)}, "7/   42/1  |"},
      {"%s=%x", {FormatArg("a"), FormatArg(255)}, "a=ff"},
      {"%.2f %g", {FormatArg(1.005), FormatArg(0.5)}, "1.00 0.5"},
      {"100%%", {}, "100%"},
      {"%s %s %s", {FormatArg("only")}, "only  "},      // missing arguments print nothing
      {"%d", {FormatArg("text")}, "text"},              // a text where a number was expected
      {"%s", {FormatArg(12)}, "12"},                    // a number where a text was expected
      {"a%nb%pc", {FormatArg(1), FormatArg(2)}, "abc"}, // %n and %p never write or leak
      {"%lld %I64d %I32u", {FormatArg(5LL), FormatArg(6), FormatArg(7)}, "5 6 7"},
      {"\x82\x25%d",
       {FormatArg(3)},
       "\x82\x25"
       "3"}, // a '%' trail byte is not a placeholder
  };
  for (const FormatCase &c : cases)
    EXPECT_EQ(FormatMessage(c.format, c.args), c.expect) << c.format;
}

TEST(FormatMessage, AbsurdWidthsAreCapped) {
  std::string out = FormatMessage("%99999999d", {FormatArg(1)});
  EXPECT_EQ(out.size(), 999u);
  EXPECT_EQ(out.back(), '1');
}

TEST(FormatMessage, LongMessagesAreCutAtACharacterBoundary) {
  std::string many;
  for (int i = 0; i < 600; ++i)
    many += "\x82\xa0"; // 1200 bytes of double-byte text
  std::string out = FormatMessage("x%s", {FormatArg(many)});
  EXPECT_EQ(out.size(), 1023u); // "x" + 511 whole characters
  EXPECT_EQ(static_cast<unsigned char>(out[out.size() - 2]), 0x82);
}

TEST(EditorArguments, EditorTableAndPlainDefault) {
  struct Case {
    const char *program;
    std::vector<std::string> args;
  } cases[] = {
      {"C:\\Tools\\TeraPad.exe", {"/jl=12", "/g/s.txt"}},
      {"sakura.exe", {"/g/s.txt", "-Y=12"}},
      {"EmEditor.exe", {"/g/s.txt", "/l", "12"}},
      {"hidemaru.exe", {"/j12", "/g/s.txt"}},
      {"MIW.exe", {"/g/s.txt+12"}},
      {"/usr/bin/vim", {"+12", "/g/s.txt"}},
      {"/usr/bin/unknown-editor", {"/g/s.txt"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(EditorArguments(c.program, "/g/s.txt", 12), c.args) << c.program;
}

} // namespace
} // namespace zn
