// SAVE, LOAD and SAVECLEAR: capturing variables and layers into pending records, writing them
// to a save file or a memory slot, the snapshot of the memory slots, and reading records back.
#pragma once
#include "script/handler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zn {

struct Engine;
struct Node;

Step CmdSave();      // 74 SAVE
Step CmdLoad();      // 45 LOAD
Step CmdSaveClear(); // 75 SAVECLEAR

// What LOAD fills: a layer (when `layer` is set) or a variable, whole or one element.
struct LoadTarget {
  Node *layer = nullptr;
  std::string layer_path; // resolved below the layer root
  bool has_variable = false;
  std::int64_t variable = 0;
  std::int64_t element = 0;
  bool whole = false;
};

// Reads record `dno` of the ZNSD image into `target`. An image from a file may hold the
// snapshot (DNO 1024), which restores every memory slot. 0, or -1 after a report or a message.
int LoadFromImage(Engine &e, const std::uint8_t *image, std::size_t size, bool from_file, int dno,
                  const LoadTarget &target);

// Writes every pending record into the save file `name` (completed, inside the save folder):
// the new image is built in memory from the old file and the records, then replaces the file
// atomically. The pending records stay. 0, or -1 after a report or a message; the old file is
// then as it was.
int WritePendingToFile(Engine &e, const std::string &name);

// Writes every pending record into memory slot `memno` (0..499), replacing what it held. The
// slots together stay within the persist state's slot budget. The pending records stay. 0, or
// -1 after the message ("メモリ不足です." when memory or the budget runs short).
int WritePendingToSlot(Engine &e, int memno);

// A script's save file name checked and completed (lower case, ".sd" added): 0, or -1 after
// 102150 / 102160 naming command `code`.
int CompleteSaveName(int code, const std::string &name, std::string *out);

} // namespace zn
