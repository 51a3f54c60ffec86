// Cell files: reader, picture decoding and writer.
#include "graphics/cell_file.h"

#include "graphics/cell_format.h"
#include "graphics/image_bytes.h"

#include <algorithm>
#include <cstring>

namespace zn {

namespace {
// Stores the reason only when the caller passed a string, and returns -1 so that callers can write
// return Fail(...).
int Fail(std::string *error, const char *why) {
  if (error) *error = why;
  return -1;
}
} // namespace

int ParseCellFile(std::vector<std::uint8_t> bytes, CellFile *out, std::string *error) {
  *out = CellFile{};
  if (bytes.size() < kCellTableOffset) return Fail(error, "file shorter than the cell header");
  const std::uint8_t *d = bytes.data();
  int count = d[kCellCountOffset];
  if (count == 0) return Fail(error, "no pictures");
  // Each picture takes one u32 in each of the three tables, so 12 bytes. For example, count 2 ends
  // the tables at 32 + 24 = 56.
  std::size_t tables_end = kCellTableOffset + std::size_t{12} * count;
  if (bytes.size() < tables_end) return Fail(error, "picture tables outside the file");
  CellFile f;
  f.count = count;
  f.alpha_flag = LoadU32(d + kCellAlphaFlagOffset);
  for (int i = 0; i < 3; ++i)
    f.info[i] = LoadU32(d + kCellInfoOffset + 4 * i);
  f.pictures.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    CellPicture &p = f.pictures[static_cast<std::size_t>(i)];
    p.offset = LoadU32(d + kCellTableOffset + 4 * i);
    p.colour_length = LoadU32(d + kCellTableOffset + 4 * (count + i));
    p.alpha_length = LoadU32(d + kCellTableOffset + 4 * (2 * count + i));
    // The sum is taken in 64 bits so that three u32 values cannot wrap. In 32 bits, offset
    // 0xFFFFFFF0 plus lengths totalling 0x20 would wrap to 0x10 and pass the check.
    std::uint64_t end = std::uint64_t{p.offset} + p.colour_length + p.alpha_length;
    if (end > bytes.size()) return Fail(error, "picture outside the file");
    // A picture may not start inside the header or tables, so unscrambling never alters them.
    if (p.offset < tables_end) return Fail(error, "picture overlaps the header");
  }
  // Unscrambling runs only after every picture has passed its checks. Each picture is indexed from
  // 0 at the start of its colour part, which matches what WriteCellFile does.
  for (const CellPicture &p : f.pictures)
    ScrambleCellBytes(bytes.data() + p.offset, std::size_t{p.colour_length} + p.alpha_length);
  f.bytes = std::move(bytes);
  *out = std::move(f);
  return 0;
}

DecodeResult DecodeCellPicture(const CellFile &file, int n, ImageSink &sink) {
  if (file.count <= 0 || file.pictures.empty()) return {kErrJpeg, nullptr};
  // An out-of-range n is clamped rather than refused. For example, n = 7 with count 3 decodes
  // picture 2.
  n = std::clamp(n, 0, file.count - 1);
  const CellPicture &p = file.pictures[static_cast<std::size_t>(n)];
  const std::uint8_t *colour = file.bytes.data() + p.offset;
  sink.use_alpha = file.has_alpha();
  // The colour picture goes through a sink of our own so the alpha can be checked against it.
  class Capture : public ImageSink {
  public:
    explicit Capture(ImageSink &s) : s_(s) {}
    // Records the size and the buffer that the outer sink handed out, so that the alpha size can
    // be compared and the alpha bytes written into that buffer afterwards.
    std::uint8_t *Allocate(int w, int h) override {
      width = w;
      height = h;
      return buffer = s_.Allocate(w, h);
    }
    int width = 0, height = 0;
    std::uint8_t *buffer = nullptr;

  private:
    ImageSink &s_;
  } capture(sink);
  DecodeResult r = DecodeJpeg(colour, p.colour_length, capture);
  if (!r.ok()) return r;
  if (!file.has_alpha()) return {};
  std::vector<std::uint8_t> grey;
  int aw = 0, ah = 0;
  // The alpha part starts directly after the colour part.
  r = DecodeJpegGrey(colour + p.colour_length, p.alpha_length, &aw, &ah, &grey);
  if (!r.ok()) return r;
  // On a size mismatch the colour has already been written into the sink's buffer.
  if (aw != capture.width || ah != capture.height) return {kErrJpeg, nullptr};
  std::size_t pixels = static_cast<std::size_t>(aw) * static_cast<std::size_t>(ah);
  for (std::size_t i = 0; i < pixels; ++i)
    capture.buffer[i * 4 + 3] = grey[i];
  return {};
}

int WriteCellFile(const std::vector<CellSource> &pictures, bool with_alpha,
                  const std::uint32_t info[3], std::vector<std::uint8_t> *out, std::string *error) {
  if (pictures.empty()) return Fail(error, "no pictures");
  // The count must fit the single count byte.
  if (pictures.size() > kCellMaxPictures) return Fail(error, "more than 255 pictures");
  std::size_t count = pictures.size();
  std::size_t header = kCellTableOffset + 12 * count;
  std::uint64_t total = header;
  for (const CellSource &p : pictures) {
    // Without the alpha flag, alpha parts are ignored: their length is stored as 0 and their bytes
    // are not written.
    if (with_alpha && p.alpha.empty()) return Fail(error, "a picture has no alpha part");
    if (p.colour.empty()) return Fail(error, "a picture has no colour part");
    total += p.colour.size() + (with_alpha ? p.alpha.size() : 0);
  }
  // Offsets and lengths are stored as u32, so the whole file must fit in 32 bits.
  if (total > 0xFFFFFFFFu) return Fail(error, "cell file larger than 4 GiB");
  // The header starts zero-filled, so any bytes the writer does not set stay 0.
  std::vector<std::uint8_t> f(header, 0);
  std::memcpy(f.data(), kCellMagic, 4);
  StoreU32(f.data() + 4, kCellVersion);
  f[kCellCountOffset] = static_cast<std::uint8_t>(count);
  StoreU32(f.data() + kCellAlphaFlagOffset, with_alpha ? 1 : 0);
  for (int i = 0; i < 3; ++i)
    StoreU32(f.data() + kCellInfoOffset + 4 * i, info ? info[i] : 0);
  for (std::size_t i = 0; i < count; ++i) {
    const CellSource &p = pictures[i];
    std::size_t alpha_len = with_alpha ? p.alpha.size() : 0;
    // Each picture starts at the current end of the file, so the pictures follow the tables back
    // to back in input order.
    std::size_t offset = f.size();
    StoreU32(f.data() + kCellTableOffset + 4 * i, static_cast<std::uint32_t>(offset));
    StoreU32(f.data() + kCellTableOffset + 4 * (count + i),
             static_cast<std::uint32_t>(p.colour.size()));
    StoreU32(f.data() + kCellTableOffset + 4 * (2 * count + i),
             static_cast<std::uint32_t>(alpha_len));
    f.insert(f.end(), p.colour.begin(), p.colour.end());
    if (with_alpha) f.insert(f.end(), p.alpha.begin(), p.alpha.end());
    // Scrambled after appending, with positions counted from this picture's colour part, so
    // ParseCellFile can undo it picture by picture.
    ScrambleCellBytes(f.data() + offset, p.colour.size() + alpha_len);
  }
  *out = std::move(f);
  return 0;
}

} // namespace zn
