// Case and width conversions of Shift-JIS text, table-driven (code page 932 positions).
#include "script/sjis_convert.h"

#include "platform/text.h"

#include <cstdint>

namespace zn {
namespace {

// Double-byte forms of ASCII 0x20..0x7E.
constexpr std::uint16_t kWideAscii[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B,
    0x8143, 0x817C, 0x8144, 0x815E, 0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x8260, 0x8261, 0x8262,
    0x8263, 0x8264, 0x8265, 0x8266, 0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276, 0x8277, 0x8278, 0x8279, 0x816D,
    0x818F, 0x816E, 0x814F, 0x8151, 0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F, 0x8290, 0x8291, 0x8292, 0x8293,
    0x8294, 0x8295, 0x8296, 0x8297, 0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160};

// Double-byte forms of the half-width katakana 0xA1..0xDF.
constexpr std::uint16_t kWideKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348,
    0x8383, 0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A,
    0x834C, 0x834E, 0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360,
    0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C, 0x836D, 0x836E, 0x8371, 0x8374,
    0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389,
    0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B};

// These marks follow a half-width kana. SjisToWide folds the pair into one double-byte character,
// and SjisToNarrow splits it back out.
constexpr unsigned char kVoiced = 0xDE, kSemiVoiced = 0xDF;

// These are the kana bases whose voiced double-byte form is their kWideKana entry plus one. Of
// these, 0xCA..0xCE also have a semi-voiced form at plus two.
bool Voiceable(unsigned char c) {
  return (c >= 0xB6 && c <= 0xC4) || (c >= 0xCA && c <= 0xCE);
}

// Writes the lead byte first, then the trail byte.
void PutWide(std::string *out, std::uint16_t w) {
  out->push_back(static_cast<char>(w >> 8));
  out->push_back(static_cast<char>(w & 0xFF));
}

// Letter pairs (upper, lower) of the double-byte alphabets.
int CaseShift(std::uint16_t w, bool to_upper, std::uint16_t *out) {
  // Returns 1 and writes the partner letter when w lies in one of three double-byte alphabets.
  // Returns 0 when w has no partner, and the caller copies w unchanged.
  if (to_upper) {
    if (w >= 0x8281 && w <= 0x829A) return *out = w - 0x21, 1;
    if (w >= 0x83BF && w <= 0x83D6) return *out = w - 0x20, 1;
    if (w >= 0x8470 && w <= 0x8491 && w != 0x847F) {
      // The lower range skips 0x847F, so codes above it are one further on. For example, 0x8480
      // gives k = 15 and upper 0x844F.
      int k = w - 0x8470 - (w > 0x847F ? 1 : 0);
      return *out = static_cast<std::uint16_t>(0x8440 + k), 1;
    }
  } else {
    if (w >= 0x8260 && w <= 0x8279) return *out = w + 0x21, 1;
    if (w >= 0x839F && w <= 0x83B6) return *out = w + 0x20, 1;
    if (w >= 0x8440 && w <= 0x8460) {
      int k = w - 0x8440;
      // This is the inverse of the skip. Lowering 0x844F gives 0x847F, which is bumped to 0x8480.
      int l = 0x8470 + k + (0x8470 + k >= 0x847F ? 1 : 0);
      return *out = static_cast<std::uint16_t>(l), 1;
    }
  }
  return 0;
}

// Steps over whole characters, so a trail byte that looks like an ASCII letter is never shifted.
// Double-byte letters change only when all_letters is set.
std::string ChangeCase(const std::string &text, bool to_upper, bool all_letters) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // A lead byte in the last position has no trail byte and takes the single-byte path.
    if (IsSjisLead(c) && i + 1 < text.size()) {
      auto w = static_cast<std::uint16_t>(c << 8 | static_cast<unsigned char>(text[i + 1]));
      std::uint16_t m;
      if (all_letters && CaseShift(w, to_upper, &m)) {
        PutWide(&out, m);
      } else {
        out.append(text, i, 2);
      }
      i += 2;
      continue;
    }
    if (to_upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if (!to_upper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

} // namespace

std::string SjisToUpper(const std::string &text, bool all_letters) {
  return ChangeCase(text, true, all_letters);
}
std::string SjisToLower(const std::string &text, bool all_letters) {
  return ChangeCase(text, false, all_letters);
}

// Widens half-width kana, printable ASCII and space. Existing double-byte characters and all other
// bytes pass through unchanged.
std::string SjisToWide(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // Tested before IsSjisLead, so this range is always handled as kana.
    if (c >= 0xA1 && c <= 0xDF) {
      std::uint16_t w = kWideKana[c - 0xA1];
      // At the end of the text next is 0, which matches neither mark.
      unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      // For example, 0xB6 followed by 0xDE emits kWideKana[0x15] + 1 and consumes both bytes. 0xB3
      // is not Voiceable, so it gets its own code instead.
      if (next == kVoiced && (Voiceable(c) || c == 0xB3)) {
        PutWide(&out, c == 0xB3 ? 0x8394 : static_cast<std::uint16_t>(w + 1));
        i += 2;
        continue;
      }
      if (next == kSemiVoiced && c >= 0xCA && c <= 0xCE) {
        PutWide(&out, static_cast<std::uint16_t>(w + 2));
        i += 2;
        continue;
      }
      PutWide(&out, w);
      ++i;
      continue;
    }
    if (IsSjisLead(c) && i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (c >= 0x20 && c <= 0x7E) {
      PutWide(&out, kWideAscii[c - 0x20]);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

// Reverses SjisToWide by searching both tables in turn. A double-byte code found in neither is
// copied as is.
std::string SjisToNarrow(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // Single bytes, a lone final lead byte and half-width kana are copied byte by byte. This keeps
    // a kana followed by its mark from being read as one pair.
    if (!(IsSjisLead(c) && i + 1 < text.size()) || (c >= 0xA1 && c <= 0xDF)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    auto w = static_cast<std::uint16_t>(c << 8 | static_cast<unsigned char>(text[i + 1]));
    bool done = false;
    // The first match wins, and ASCII is tried before kana. For each kana entry, the plain form is
    // checked before the voiced and semi-voiced forms.
    for (int k = 0; k < 95 && !done; ++k) {
      if (kWideAscii[k] == w) {
        out.push_back(static_cast<char>(0x20 + k));
        done = true;
      }
    }
    for (int k = 0; k < 63 && !done; ++k) {
      const auto base = static_cast<unsigned char>(0xA1 + k);
      if (kWideKana[k] == w) {
        out.push_back(static_cast<char>(base));
        done = true;
      } else if (Voiceable(base) && kWideKana[k] + 1 == w) {
        out.push_back(static_cast<char>(base));
        out.push_back(static_cast<char>(kVoiced));
        done = true;
      } else if (base >= 0xCA && base <= 0xCE && kWideKana[k] + 2 == w) {
        out.push_back(static_cast<char>(base));
        out.push_back(static_cast<char>(kSemiVoiced));
        done = true;
      }
    }
    // Handled separately because 0xB3's voiced form is not its entry plus one.
    if (!done && w == 0x8394) {
      out.push_back(static_cast<char>(0xB3));
      out.push_back(static_cast<char>(kVoiced));
      done = true;
    }
    if (!done) out.append(text, i, 2);
    i += 2;
  }
  return out;
}

// A lead byte with a following byte counts as one character. A lone final lead byte also counts as
// one, and empty text gives 0.
std::size_t SjisCharCount(const std::string &text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    i += IsSjisLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return n;
}

} // namespace zn
