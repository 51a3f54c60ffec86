// Shift-JIS <-> UTF-8 through iconv (glibc's CP932 table).
#include "platform/text.h"

#include <cerrno>
#include <iconv.h>
#include <mutex>

namespace zn {
namespace {

// iconv descriptors are not thread-safe; one pair guarded by a mutex is plenty for the amount
// of text that crosses the boundary (titles, dialogs, file names).
struct Converters {
  std::mutex lock;
  iconv_t to_utf8 = iconv_open("UTF-8", "CP932");
  iconv_t to_sjis = iconv_open("CP932", "UTF-8");
};

Converters &Conv() {
  static Converters c;
  return c;
}

// Runs one conversion; on an invalid sequence calls `on_bad` with the input offset and
// returns whether to continue (after skipping `skip` bytes and writing `replacement`).
template <typename OnBad>
bool Run(iconv_t cd, std::string_view in, std::string *out, OnBad on_bad) {
  out->clear();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *src = const_cast<char *>(in.data());
  std::size_t src_left = in.size();
  char buf[1024];
  while (src_left > 0) {
    char *dst = buf;
    std::size_t dst_left = sizeof buf;
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out->append(buf, static_cast<std::size_t>(dst - buf));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      std::size_t offset = in.size() - src_left;
      std::size_t skip = 1;
      if (!on_bad(offset, &skip)) return false;
      src += skip;
      src_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

} // namespace

std::string Utf8FromSjis(std::string_view sjis) {
  Converters &c = Conv();
  std::lock_guard<std::mutex> g(c.lock);
  std::string out;
  Run(c.to_utf8, sjis, &out, [&](std::size_t offset, std::size_t *skip) {
    // A lead byte with a bad trail byte eats both, as a Shift-JIS reader would.
    *skip =
        (IsSjisLead(static_cast<unsigned char>(sjis[offset])) && offset + 1 < sjis.size()) ? 2 : 1;
    out.append("\xEF\xBF\xBD");
    return true;
  });
  return out;
}

bool SjisFromUtf8(std::string_view utf8, std::string *out, std::size_t *bad_offset) {
  Converters &c = Conv();
  std::lock_guard<std::mutex> g(c.lock);
  return Run(c.to_sjis, utf8, out, [&](std::size_t offset, std::size_t *) {
    if (bad_offset) *bad_offset = offset;
    return false;
  });
}

std::string SjisFromUtf8Lossy(std::string_view utf8) {
  std::string out;
  if (SjisFromUtf8(utf8, &out)) return out;
  out.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 1;
    while (i + len < utf8.size() && (static_cast<unsigned char>(utf8[i + len]) & 0xC0) == 0x80)
      ++len;
    std::string one;
    if (SjisFromUtf8(utf8.substr(i, len), &one))
      out += one;
    else
      out += '?';
    i += len;
  }
  return out;
}

std::string Sjis(std::string_view utf8) {
  std::string out;
  SjisFromUtf8(utf8, &out);
  return out;
}

} // namespace zn
