// State of the graphics subsystem: kernels, blend tables, layers.
#pragma once
#include <cstdint>

namespace zn {

struct GraphicsState {
  int kernel_column = 0;
};

} // namespace zn
