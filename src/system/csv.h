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
  const char *start = nullptr; // first byte of the field's content; null while only blanks
  bool in_double = false, in_single = false;
  bool line_stored = false;  // a comma has stored a field of this line
  bool line_started = false; // the line has any byte at all
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    std::uint8_t kind = kClasses[c];
    if (kind == kBlank && start) kind = kContent; // blanks inside a field are its text
    switch (kind) {
    case kContent:
      if (!start) start = p;
      // The bulk of a file: run to the next byte that can end a field or change a quote.
      ++p;
      p = SkipContent(p, end);
      line_started = true;
      break;
    case kBlank:
      ++p;
      line_started = true;
      break;
    case kDoubleQuote:
      if (!start) start = p;
      in_double = !in_double;
      ++p;
      line_started = true;
      break;
    case kSingleQuote:
      if (!start) start = p;
      in_single = !in_single;
      ++p;
      line_started = true;
      break;
    case kComma:
      line_started = true;
      if (in_double || in_single) {
        if (!start) start = p;
        ++p;
        break;
      }
      if (!field(start ? start : p, start ? static_cast<std::size_t>(p - start) : 0, false)) return;
      line_stored = true;
      start = nullptr;
      ++p;
      break;
    default: // kCr, kLf
      if (start) {
        if (!field(start, static_cast<std::size_t>(p - start), false)) return;
      } else if (!line_stored) {
        if (!field(p, 0, true)) return;
      }
      start = nullptr;
      line_stored = line_started = false;
      in_double = in_single = false;
      p += (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
      break;
    }
  }
  if (start) {
    field(start, static_cast<std::size_t>(end - start), false);
  } else if (line_started && !line_stored) {
    field(end, 0, true);
  }
}

// The fields CSVREAD stores, at most `limit` of them.
std::vector<std::string> CsvFields(std::string_view text, std::size_t limit = SIZE_MAX);
// What CSVCOUNT reports: the fields without the empty lines.
std::size_t CsvFieldCount(std::string_view text);

} // namespace zn
