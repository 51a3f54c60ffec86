// CSV text as games write it: fields end at commas outside quotes, lines end at CR LF, CR or
// LF, blanks before a field are dropped, quotes stay in the text, and Shift-JIS characters are
// never split. Kept in a header so that the scan inlines into its callers (the commands, the
// fuzz target, the bench).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zn {

namespace csv_detail {
enum : std::uint8_t { kContent, kComma, kDoubleQuote, kSingleQuote, kCr, kLf, kBlank };
constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  t[','] = kComma;
  t['"'] = kDoubleQuote;
  t['\''] = kSingleQuote;
  t['\r'] = kCr;
  t['\n'] = kLf;
  t[' '] = kBlank;
  t['\t'] = kBlank;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

// The first byte at or after `p` that ends a field or changes a quote state (comma, either
// quote, CR, LF), or `end`. Sixteen bytes at a time where the processor compares them at once.
inline const char *SkipContent(const char *p, const char *end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''),
                cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, dq)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sq), _mm_cmpeq_epi8(v, cr)),
                                  _mm_cmpeq_epi8(v, lf)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    const std::uint8_t k = kClasses[static_cast<unsigned char>(*p)];
    if (k != kContent && k != kBlank) break;
    ++p;
  }
  return p;
}
} // namespace csv_detail

// Calls `field(data, size, empty_line)` for every field in file order, where `empty_line` marks
// the one empty field that a line without content stands for. A final line break does not begin
// another line. Stops early when `field` returns false.
//
// Shift-JIS needs no code of its own here: every byte with a meaning (comma, quotes, line
// breaks, blanks) is below 0x40, where no trail byte lies, so a double-byte character is always
// content and is never split.
template <class Field> void ScanCsv(std::string_view text, Field &&field) {
  using namespace csv_detail;
  const char *p = text.data();
  const char *const end = p + text.size();
  bool line_stored = false; // a comma has stored a field of this line
  // One field per turn: blanks before it, then runs of content up to the bytes that matter.
  // Tests go from the most to the least frequent byte, so that the branches predict well.
  while (p < end) {
    const char *const line_mark = p;
    while (p < end && (*p == ' ' || *p == '\t'))
      ++p;
    const char *start = nullptr; // first byte of the field's content
    bool in_double = false, in_single = false;
    // Quote states end with the line; a comma field keeps them for the line's next field.
    for (;;) {
      if (p == end) {
        if (start) {
          field(start, static_cast<std::size_t>(end - start), false);
        } else if (!line_stored && p != line_mark) {
          field(end, 0, true);
        }
        return;
      }
      const char c = *p;
      if (c == ',') {
        if (in_double || in_single) {
          if (!start) start = p;
          ++p;
          continue;
        }
        if (!field(start ? start : p, start ? static_cast<std::size_t>(p - start) : 0, false))
          return;
        line_stored = true;
        ++p;
        // The next field of the same line: blanks, then content, with the same quote states.
        while (p < end && (*p == ' ' || *p == '\t'))
          ++p;
        start = nullptr;
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (start) {
          if (!field(start, static_cast<std::size_t>(p - start), false)) return;
        } else if (!line_stored) {
          if (!field(p, 0, true)) return;
        }
        line_stored = false;
        p += (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        break; // a new line: new quote states
      }
      if (!start) start = p;
      if (c == '"') {
        in_double = !in_double;
      } else if (c == '\'') {
        in_single = !in_single;
      }
      p = SkipContent(p + 1, end);
    }
  }
}

// The fields CSVREAD stores, at most `limit` of them.
std::vector<std::string> CsvFields(std::string_view text, std::size_t limit = SIZE_MAX);
// What CSVCOUNT reports: the fields without the empty lines.
std::size_t CsvFieldCount(std::string_view text);

} // namespace zn
