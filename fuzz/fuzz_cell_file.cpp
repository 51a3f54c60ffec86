// Fuzz target: cell files: parsing, unscrambling, and decoding the first and last pictures.
#include "graphics/cell_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zn::CellFile cells;
  if (zn::ParseCellFile(std::vector<std::uint8_t>(data, data + size), &cells) != 0) return 0;
  for (int n : {0, cells.count - 1}) {
    zn::DecodedImage image;
    zn::VectorSink sink(&image, std::size_t{1} << 20);
    zn::DecodeCellPicture(cells, n, sink);
  }
  return 0;
}
