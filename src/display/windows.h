// The engine's windows: creating the main window and sub-windows, presenting frame buffers.
#pragma once

namespace zn {

struct Engine;

// Creates the four window records (numbers, defaults).
void InitWindowRecords(Engine &e);
// Sizes the main frame buffer from the configured screen size and creates the main window.
// 0, or negative after reporting.
int CreateMainWindow(Engine &e);
// Creates sub-window `n` (1..3) at its record's size with its title. 0, or -1 (reported when
// the size is refused; a platform failure has no message of its own).
int CreateSubWindow(Engine &e, int n);
// Sizes a window's frame buffer to its record's width and height. 0, or -1 after reporting.
int AllocateFrame(Engine &e, int n);
// Shows the main window if its record says so (first frame).
void ShowMainWindowIfWanted(Engine &e);
// Destroys every engine window (teardown).
void DestroyWindows(Engine &e);
// The record number (0..3) of a platform window id, or -1.
int WindowNumberOf(Engine &e, int platform_id);

} // namespace zn
