// The clipboard, CSV and registry commands.
#pragma once
#include "script/handler.h"

#include <string>
#include <string_view>

namespace zn {

struct Engine;

Step CmdClipboardSet(); // 5 CLIPBOARDSET
Step CmdClipboardGet(); // 6 CLIPBOARDGET
Step CmdCsvRead();      // 7 CSVREAD
Step CmdCsvCount();     // 8 CSVCOUNT
Step CmdRegRead();      // 66 REGREAD

// The most of the clipboard's text a script gets.
constexpr std::size_t kClipboardTextLimit = 1024;
// What CLIPBOARDGET stores from the clipboard's (Shift-JIS) text: its first 1024 bytes, never
// ending inside a double-byte character, without the control bytes 0..31.
std::string ClipboardTextForScript(std::string_view sjis);

// True when a (slash-converted) registry path begins with one of the seven root keys, written
// in upper case with its backslash.
bool RegistryRooted(std::string_view path);
// Deletes under the root key `root` ("HKEY_CURRENT_USER"): the value `*value` of `key` when
// `value` is given, then the key itself when `key_too`. An empty key path does nothing.
void RegistryDelete(Engine &e, const char *root, const std::string &key, const std::string *value,
                    bool key_too);

} // namespace zn
