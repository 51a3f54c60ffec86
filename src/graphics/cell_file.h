// Cell files in memory: parsing with every offset checked, unscrambling, picture decoding, and
// the writer used by the zncg tool. The layout and the scrambling cycle are in cell_format.h.
#pragma once
#include "graphics/image_decode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn {

// One picture: where its colour part starts and the lengths of its two parts.
struct CellPicture {
  std::uint32_t offset = 0;
  std::uint32_t colour_length = 0;
  std::uint32_t alpha_length = 0;
};

// A parsed cell file; `bytes` holds the file with every picture part unscrambled.
struct CellFile {
  std::vector<std::uint8_t> bytes;
  int count = 0;
  std::uint32_t alpha_flag = 0;
  std::uint32_t info[3] = {}; // the header values at 16, 20 and 24
  std::vector<CellPicture> pictures;
  bool has_alpha() const { return alpha_flag == 1; }
};

// Takes the file's bytes, checks the header and that every picture lies in the file, and
// unscrambles the parts in place. Returns 0, or -1 (with `error`) for a damaged file.
int ParseCellFile(std::vector<std::uint8_t> bytes, CellFile *out, std::string *error = nullptr);

// Decodes picture n (limited to 0..count - 1) into the sink: the colour part as JPEG, and with
// the alpha flag the alpha part as greyscale JPEG whose samples become the alpha bytes (an alpha
// picture of another size is refused with kErrJpeg). The sink's use_alpha follows the flag.
DecodeResult DecodeCellPicture(const CellFile &file, int n, ImageSink &sink);

// One picture to write: the JPEG bytes of its colour part and of its alpha part (may be empty).
struct CellSource {
  std::vector<std::uint8_t> colour;
  std::vector<std::uint8_t> alpha;
};
// Writes a cell file: header, tables, and the scrambled parts. `with_alpha` sets the alpha flag
// (then every picture needs an alpha part). Returns 0, or -1 with `error`.
int WriteCellFile(const std::vector<CellSource> &pictures, bool with_alpha,
                  const std::uint32_t info[3], std::vector<std::uint8_t> *out, std::string *error);

} // namespace zn
