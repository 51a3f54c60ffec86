// znasm: the script assembler. Compiles UTF-8 script sources (.zns) into the complete
// znbin\ set the engine loads. This header is the in-process interface used by the command
// line tool and the tests.
#pragma once
#include "script/command_defs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zn::znasm {

// One source file; `name` is the name written into the script list (and shown in the
// engine's error locations).
struct SourceFile {
  std::string name;
  std::string text; // UTF-8
};

// A mistake in a source, with its position (1-based line and column).
struct Diagnostic {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
  std::string source_line;
};

// "file:line:column: error: message", the source line and a caret under the column.
std::string FormatDiagnostic(const Diagnostic &d);

// Compiles all sources together (script number = position in `sources`). On success `files`
// maps "zne.zbn", "znc.zbn", "znt.zbn", "znt_list.zbn", "znv.zbn", "znl.zbn" and
// "znt00000.zbn"... to their bytes and the result is true; otherwise `errors` says why.
bool Assemble(const std::vector<SourceFile> &sources,
              std::map<std::string, std::vector<std::uint8_t>> *files,
              std::vector<Diagnostic> *errors);

// ---- The command table (one data table for all 108 command codes) ----

using zn::ArgDef;
using zn::CommandDef;
// All 108 commands, indexed by code.
const std::vector<CommandDef> &CommandTable();
// The message catalogue: (code, UTF-8 text) for every code the engine raises.
const std::vector<std::pair<std::int32_t, const char *>> &CatalogueTable();
// Texts for the C library's error numbers 0..36 (UTF-8).
const std::vector<const char *> &CrtErrorTexts();
// `KeyCodeTable`: script key number -> key code.
std::vector<std::uint8_t> KeyCodeTable();

// Builders of the fixed files (also used by the tests).
std::vector<std::uint8_t> BuildCatalogueFile();
std::vector<std::uint8_t> BuildCommandFile();

// The command/argument table as Markdown (for docs/script-language.md).
std::string CommandTableMarkdown();
// The system variable names as Markdown.
std::string SystemVariableMarkdown();

} // namespace zn::znasm
