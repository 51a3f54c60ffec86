// Text crosses the platform boundary in UTF-8; inside the engine it is Shift-JIS (CP932).
#pragma once
#include <string>
#include <string_view>

namespace zn {

// True for a Shift-JIS lead byte (the engine's double-byte rule: 0x81..0xFE).
constexpr bool IsSjisLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

// Converts Shift-JIS to UTF-8; undecodable bytes become U+FFFD.
std::string Utf8FromSjis(std::string_view sjis);
// Converts UTF-8 to Shift-JIS. Returns false (and stops) at the first character Shift-JIS
// cannot hold; *bad_offset then tells the byte offset in the input.
bool SjisFromUtf8(std::string_view utf8, std::string *out, std::size_t *bad_offset = nullptr);
// Converts what Shift-JIS can hold and writes '?' for each character it cannot.
std::string SjisFromUtf8Lossy(std::string_view utf8);
// Convenience for texts known to be representable (built-in messages).
std::string Sjis(std::string_view utf8);

} // namespace zn
