// Name helpers for game-file names: Shift-JIS aware lower-casing and case-blind comparison.
#pragma once
#include <string>
#include <string_view>

namespace zn {

// ASCII capitals to lower case; the second byte of a double-byte character is left alone.
std::string LowerSjis(std::string_view s);
// Equal without regard to ASCII case (second bytes of double-byte characters compared exactly).
bool EqualsNoCase(std::string_view a, std::string_view b);
// Turns one separator into another, skipping the second byte of double-byte characters (a
// trail byte may well be 0x5C, the backslash).
std::string SwapSeparators(std::string_view s, char from, char to);
// True when `s` ends with `suffix` (ASCII, without regard to case).
bool EndsWithNoCase(std::string_view s, std::string_view suffix);

} // namespace zn
