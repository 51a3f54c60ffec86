// Window message codes as the engine's window procedure knows them.
// Backends translate their native events into these; the engine never sees SDL events.
#pragma once
#include <cstdint>

namespace zn {

enum MessageCode : std::uint32_t {
  kWmNull = 0x0000,
  kWmDestroy = 0x0002,
  kWmMove = 0x0003,
  kWmSize = 0x0005,
  kWmActivate = 0x0006,
  kWmSetFocus = 0x0007,
  kWmKillFocus = 0x0008,
  kWmPaint = 0x000F,
  kWmClose = 0x0010,
  kWmQuit = 0x0012,
  kWmEraseBkgnd = 0x0014,
  kWmShowWindow = 0x0018,
  kWmActivateApp = 0x001C,
  kWmSetCursor = 0x0020,
  kWmGetMinMaxInfo = 0x0024,
  kWmWindowPosChanged = 0x0047,
  kWmNcLButtonDown = 0x00A1,
  kWmNcLButtonDblClk = 0x00A3,
  kWmKeyDown = 0x0100,
  kWmKeyUp = 0x0101,
  kWmChar = 0x0102,
  kWmSysKeyDown = 0x0104,
  kWmSysKeyUp = 0x0105,
  kWmCommand = 0x0111,
  kWmSysCommand = 0x0112,
  kWmMouseMove = 0x0200,
  kWmLButtonDown = 0x0201,
  kWmLButtonUp = 0x0202,
  kWmLButtonDblClk = 0x0203,
  kWmRButtonDown = 0x0204,
  kWmRButtonUp = 0x0205,
  kWmRButtonDblClk = 0x0206,
  kWmMButtonDown = 0x0207,
  kWmMButtonUp = 0x0208,
  kWmMButtonDblClk = 0x0209,
  kWmMouseWheel = 0x020A,
  kWmSizing = 0x0214,
  kWmEnterSizeMove = 0x0231,
  kWmExitSizeMove = 0x0232,
  kWmDropFiles = 0x0233,
  kWmDisplayChange = 0x007E,
  kWmUser = 0x0400,
  // Engine-private: a second copy asked the running one to come to the front.
  kWmZnActivateRequest = kWmUser + 0x7A0,
};

// System command codes carried by kWmSysCommand (low 4 bits masked off by the receiver).
enum SysCommand : std::uint32_t {
  kScSize = 0xF000,
  kScMove = 0xF010,
  kScMinimize = 0xF020,
  kScMaximize = 0xF030,
  kScClose = 0xF060,
  kScRestore = 0xF120,
  kScScreenSave = 0xF140,
  kScMonitorPower = 0xF170,
};

// Size kinds carried in wParam of kWmSize.
enum SizeKind : std::uint32_t { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };

// Activation states carried in the low word of kWmActivate's wParam.
enum ActivateKind : std::uint32_t { kWaInactive = 0, kWaActive = 1, kWaClickActive = 2 };

// Virtual-key codes used by the platform layer and the input state.
enum VirtualKey : std::uint8_t {
  kVkLButton = 0x01,
  kVkRButton = 0x02,
  kVkCancel = 0x03,
  kVkMButton = 0x04,
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,
  kVkPause = 0x13,
  kVkCapital = 0x14,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkSnapshot = 0x2C,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkLWin = 0x5B,
  kVkRWin = 0x5C,
  kVkApps = 0x5D,
  kVkNumpad0 = 0x60,
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSeparator = 0x6C,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF1 = 0x70,
  kVkNumLock = 0x90,
  kVkScroll = 0x91,
  kVkLShift = 0xA0,
  kVkRShift = 0xA1,
  kVkLControl = 0xA2,
  kVkRControl = 0xA3,
  kVkLMenu = 0xA4,
  kVkRMenu = 0xA5,
  kVkOem1 = 0xBA,      // ;:
  kVkOemPlus = 0xBB,   // =+
  kVkOemComma = 0xBC,  // ,<
  kVkOemMinus = 0xBD,  // -_
  kVkOemPeriod = 0xBE, // .>
  kVkOem2 = 0xBF,      // /?
  kVkOem3 = 0xC0,      // `~
  kVkOem4 = 0xDB,      // [{
  kVkOem5 = 0xDC,      // \|
  kVkOem6 = 0xDD,      // ]}
  kVkOem7 = 0xDE,      // '"
};

// Mouse key-state bits carried in wParam of mouse messages.
enum MouseKeyBits : std::uint32_t {
  kMkLButton = 0x0001,
  kMkRButton = 0x0002,
  kMkShift = 0x0004,
  kMkControl = 0x0008,
  kMkMButton = 0x0010,
};

// Packs client coordinates into an lParam the way the window procedure unpacks them.
constexpr std::int64_t MakePointParam(int x, int y) {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                   static_cast<std::uint32_t>(x & 0xFFFF));
}
constexpr int PointParamX(std::int64_t l) {
  return static_cast<std::int16_t>(l & 0xFFFF);
}
constexpr int PointParamY(std::int64_t l) {
  return static_cast<std::int16_t>((l >> 16) & 0xFFFF);
}

// A message for one of the engine's windows (window = platform window id, 0 = none/thread).
struct Message {
  int window = 0;
  std::uint32_t code = kWmNull;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
};

} // namespace zn
