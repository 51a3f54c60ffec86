// The presenter: copies each window's composed frame to the screen, 1:1 for its dirty area or
// scaled (bilinear, or nearest for full screen in scaling mode 0) into the output area.
#pragma once

namespace zn {

struct Engine;

// Per-frame presentation of window `n`. Nonzero when the engine must quit.
int PresentStep(Engine &e, int n);
// Marks the whole frame dirty and presents it (activation, exposure).
void PaintWindow(Engine &e, int n);
// Presents window `n`'s frame buffer as the current mode asks.
void PresentWindow(Engine &e, int n);
// Recomputes the main window's output size for the current area and mode and resizes the
// scaled frame. Reports 100010 (output wider than 8192) or 104030 and leaves it empty.
void UpdateOutputSize(Engine &e);

} // namespace zn
