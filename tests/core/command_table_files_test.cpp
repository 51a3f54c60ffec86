// The command table names, for each handler, the file that defines it; the table is read as
// the index of the language, so the names must stay true when handlers move.
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string ReadSource(const std::string &relative) {
  std::ifstream in(std::string(ZN_SOURCE_ROOT) + "/src/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommandTable, EachNamedFileDefinesItsHandler) {
  const std::string table = ReadSource("app/command_table.cpp");
  ASSERT_FALSE(table.empty());
  const std::regex row(R"re(\{cmd::k\w+, (\w+), "([^"]+)"\})re");
  int rows = 0;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it) {
    const std::string handler = (*it)[1], file = (*it)[2];
    ++rows;
    const std::string source = ReadSource(file);
    EXPECT_FALSE(source.empty()) << file << " (named for " << handler << ") does not exist";
    EXPECT_NE(source.find("Step " + handler + "() {"), std::string::npos)
        << file << " does not define " << handler;
  }
  EXPECT_GT(rows, 0) << "no rows with a file found: the table's layout changed";
}

} // namespace
