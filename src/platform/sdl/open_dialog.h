// The SDL backend's message boxes and the end of a run. On X11, SDL shows a box from a forked
// copy of the process and waits for that copy: the copy must never outlive the engine, and a run
// that has to end (EndDialogs, from the --timeout watchdog) must be able to close the box that
// holds its main thread.
#pragma once

namespace zn {

// Brackets one SDL message box on the calling thread. A copy of the process forked inside the
// bracket dies with the engine. Allowed is false once EndDialogs was called: the caller then
// answers as if the box had been closed, without showing it.
class OpenDialog {
public:
  OpenDialog();
  ~OpenDialog();
  OpenDialog(const OpenDialog &) = delete;
  OpenDialog &operator=(const OpenDialog &) = delete;
  bool Allowed() const { return allowed_; }

private:
  bool allowed_ = false;
};

} // namespace zn
