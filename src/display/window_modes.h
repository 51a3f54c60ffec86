// Screen modes of the main window: windowed, maximized, full screen; the size and move
// handlers that keep the output at the game's aspect ratio.
#pragma once

namespace zn {

struct Engine;

// Switches the main window to full screen or back. 1 when the mode changed, 0 when it already
// was that mode.
int SetScreenMode(Engine &e, bool full_screen);
// System maximize/restore of the main window in windowed mode.
void BeginMaximize(Engine &e);
void BeginRestore(Engine &e);
// WM_SIZE and WM_MOVE handlers (client width and height of window `n`).
void OnWindowSized(Engine &e, int n, int client_width, int client_height);
void OnWindowMoved(Engine &e, int n);
// The sizing rule of a dragged frame: keeps the game's aspect from the edge that moved.
void SizingFit(int game_w, int game_h, int prev_w, int prev_h, int *w, int *h);
// Fits a client size to the game's aspect ratio within the screen (user resizing).
void FitToAspect(int game_w, int game_h, int screen_w, int screen_h, int *w, int *h);
// True when (x, y) in game pixels hits a non-black pixel of the drag layer.
bool DragLayerHit(Engine &e, int x, int y);

} // namespace zn
