// CSV fields as CSVREAD stores them and CSVCOUNT counts them.
#include "platform/text.h"
#include "system/csv.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

using Fields = std::vector<std::string>;

TEST(Csv, FieldsAndCounts) {
  struct Case {
    const char *name;
    std::string text;
    Fields fields;
    std::size_t count;
  };
  const std::string sjis_comma = Sjis("表,示"); // 表 has a trail byte of 0x5C ('\')
  const Case cases[] = {
      // Two fields (the second after a comma and a space), an empty line, one field.
      {"two, empty, one", "a, b\r\n\r\nc\r\n", {"a", "b", "", "c"}, 3},
      {"same without the last line break", "a, b\r\n\r\nc", {"a", "b", "", "c"}, 3},
      {"double quotes keep a comma", "\"x,y\",z\n", {"\"x,y\"", "z"}, 2},
      {"single quotes keep a comma", "'x,y',z\n", {"'x,y'", "z"}, 2},
      // Each kind keeps its own state: an apostrophe inside double quotes opens single quotes,
      // which only the line's end closes.
      {"one kind inside the other", "\"it's, here\",z\ny\n", {"\"it's, here\",z", "y"}, 2},
      {"a line break ends the quotes", "\"open,\nx,y\n", {"\"open,", "x", "y"}, 3},
      {"CR-only lines", "a\rb,c\r\rd", {"a", "b", "c", "", "d"}, 4},
      {"LF-only lines", "a\nb\n", {"a", "b"}, 2},
      {"a leading comma", ",a\n", {"", "a"}, 2},
      {"empty fields between commas", "a,,b\n", {"a", "", "b"}, 3},
      {"a trailing comma adds nothing", "a,\nb", {"a", "b"}, 2},
      {"blanks before a field go, inside stay", " \t a b ,\tc\n", {"a b ", "c"}, 2},
      {"a line of blanks is empty", "a\n  \t\nb", {"a", "", "b"}, 2},
      {"Shift-JIS text", sjis_comma + ",x\n", {Sjis("表"), Sjis("示"), "x"}, 3},
      {"empty file", "", {}, 0},
      {"one line break", "\n", {""}, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CsvFields(c.text), c.fields) << c.name;
    EXPECT_EQ(CsvFieldCount(c.text), c.count) << c.name;
  }
}

// Trail bytes that equal a backslash or a letter stay with their lead byte, and a lead byte
// cut off by a line break or a comma does not swallow it.
TEST(Csv, DoubleByteCharactersStayWhole) {
  struct Case {
    std::string text;
    Fields fields;
  };
  const Case cases[] = {
      {std::string("\x83\x5C,a"), {std::string("\x83\x5C"), "a"}},     // ソ
      {std::string("x\x81\ny"), {std::string("x\x81"), "y"}},          // lead byte at line end
      {std::string("\x81,\"b,c\""), {std::string("\x81"), "\"b,c\""}}, // lead byte before a comma
      {std::string("\x88\x9f\"a,b"), {std::string("\x88\x9f\"a,b")}},  // quote after a character
  };
  for (const Case &c : cases)
    EXPECT_EQ(CsvFields(c.text), c.fields);
}

TEST(Csv, StopsAtTheLimit) {
  EXPECT_EQ(CsvFields("a,b,c,d\ne\n", 3), (Fields{"a", "b", "c"}));
  EXPECT_EQ(CsvFields("a,b\n", 0), Fields{});
}

} // namespace
} // namespace zn
