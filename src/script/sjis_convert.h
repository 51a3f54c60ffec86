// Case and width conversions of Shift-JIS text for the string utility command.
#pragma once
#include <string>

namespace zn {

// Upper / lower case: ASCII letters only, or also the double-byte Latin, Greek and Cyrillic
// letters of code page 932.
std::string SjisToUpper(const std::string &text, bool all_letters);
std::string SjisToLower(const std::string &text, bool all_letters);
// Single-byte characters (ASCII, half-width katakana) to their double-byte forms, and back
// where a single-byte form exists.
std::string SjisToWide(const std::string &text);
std::string SjisToNarrow(const std::string &text);
// Number of characters (a lead byte and its trail byte are one).
std::size_t SjisCharCount(const std::string &text);

} // namespace zn
