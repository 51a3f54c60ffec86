// Compiled script files (znbin\*.zbn): the start-up loaders, script bodies loaded on first use,
// and the label table. The in-memory forms below are what the scheduler, the evaluator and the
// flow-control commands read; the on-disk layouts are in script/script_format.h.
//
// Ownership: everything parsed here lives in Engine::script.files for the whole run, except
// the catalogue (Engine::errors.catalogue) and the script names (Engine::script.script_names).
#pragma once
#include "script/script_format.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

struct Engine;

// One argument of a command as znc.zbn defines it; its position in the command is its id.
struct ArgumentDefinition {
  std::string name;                // Shift-JIS, used only in messages
  std::uint8_t kind = kArgNumeric; // ArgumentKind: 0 numeric, 1 string, 2 code
  std::uint8_t range_class = 0;    // RangeClass 0..28 (values above 28 are refused at load)
};

// One command of znc.zbn (`CommandDefinitions`), indexed by command code.
struct CommandDefinition {
  std::string name;
  std::vector<ArgumentDefinition> args;
};

// `ArgumentDescriptor` as stored in section 2 of a body (12 bytes on disk).
struct ArgumentDescriptor {
  std::uint8_t id = 0;
  std::uint8_t reserved = 0;
  // Low byte EvalType, high byte AssignOp; for the id-0 argument of CALL the loader replaces
  // the whole word with the resolved label number (0 = resolve at run time).
  std::uint16_t word = 0;
  // Length of the bytecode, or, for the jump-target descriptors of IF/ELSE/LOOP, an
  // instruction index; for a GOTO resolved at load, kResolvedLabelBase + label number.
  std::uint32_t code_length = 0;
  std::uint32_t code_offset = 0; // into ScriptImage::arg_data; always <= arg_data.size()

  std::uint8_t EvalType() const { return static_cast<std::uint8_t>(word & 0xFF); }
  std::uint8_t AssignOp() const { return static_cast<std::uint8_t>(word >> 8); }
};

// Instruction entry of section 1.
struct Instruction {
  std::uint8_t code = 0;      // command code 0..107, or kEndOfScriptCode for the sentinel
  std::uint8_t arg_count = 0; // descriptors of this instruction
  std::uint8_t flag = 0;      // command-specific (ELSE: else-if; CALL/RETURN: value count)
  std::uint8_t reserved = 0;
};

// A loaded script body (`ScriptImage`). Instruction i's descriptors are
// descriptors[first_descriptor[i] .. first_descriptor[i] + instructions[i].arg_count).
//
// Guarantees after a successful load (the VM relies on them and checks nothing further):
// - instructions has instruction_count + 1 entries; the last is the end-of-script sentinel
//   (code kEndOfScriptCode, no arguments, line of the last instruction), so `Pc` values
//   0..instruction_count are always valid table indices;
// - every real instruction's code is below kCommandCount;
// - every descriptor's code_offset <= arg_data.size(); ArgumentCode() clamps the length;
// - every jump target written by the compiler (IF descriptors 1 and 2, else-if descriptor 1,
//   LOOP descriptor 2) is <= instruction_count;
// - every label pointing into this script has instruction <= instruction_count.
struct ScriptImage {
  int script_number = -1;
  std::uint32_t instruction_count = 0; // I, without the sentinel
  std::vector<Instruction> instructions;
  std::vector<std::uint32_t> first_descriptor; // per instruction (sentinel included)
  // Section 2 in order, plus one zeroed descriptor so FirstDescriptor() of an instruction
  // without arguments still points at readable bytes.
  std::vector<ArgumentDescriptor> descriptors;
  std::vector<std::uint8_t> arg_data;   // section 3, descrambled
  std::vector<std::int32_t> line_table; // per instruction (sentinel included)

  const ArgumentDescriptor *FirstDescriptor(std::uint32_t i) const {
    return descriptors.data() + first_descriptor[i];
  }
};

// The bytecode of a descriptor, with the length cut at the end of arg_data (jump-target
// descriptors carry an instruction index there, not a length).
struct CodeSpan {
  const std::uint8_t *data;
  std::uint32_t length;
};
CodeSpan ArgumentCode(const ScriptImage &image, const ArgumentDescriptor &d);

// One declaration of znv.zbn; `CreateVariables` (variable store) turns it into storage.
struct VariableDeclaration {
  std::uint8_t scope = 0; // 1 and 3: start-up; 2: with its owner script
  std::uint16_t owner_script = 0;
  std::uint16_t number = 0;
  VarType type = kVarNone;
  std::uint8_t dim_count = 0; // 0 scalar, at most 8
  std::array<std::int32_t, kMaxDimensions> dims{};
  std::int64_t int_value = 0;            // type 1
  double float_value = 0.0;              // type 2
  std::vector<std::uint8_t> string_code; // type 3: bytecode yielding the initial text
};

// One label of znl.zbn (`LabelTable` entry). Depths are relative to the routine it is in.
struct Label {
  std::string name;
  std::uint32_t hash = 0;
  std::int32_t instruction = 0;
  std::uint16_t script = 0;
  std::uint8_t block_depth = 0; // `BlockDepth` at the label
  std::uint8_t count_depth = 0; // `CountDepth` at the label
};

// Services of the script machine that the body loader needs; the VM fills them in when it
// sets up its tables. Null hooks fall back as documented.
struct ScriptLoaderHooks {
  // Evaluates a program as a string in the evaluator's name mode. Returns true with the text
  // when the program met no variable. Null: only constant string literals (optionally joined
  // with +) are recognised.
  bool (*eval_constant_name)(Engine &e, const std::uint8_t *code, std::uint32_t length,
                             std::string *text) = nullptr;
  // `CreateVariables` (key -1: scopes 1 and 3; key k: scope 2 of script k). 0, or negative
  // after reporting. Null: no variables are created.
  int (*create_variables)(Engine &e, int key) = nullptr;
};

struct ScriptFiles {
  // znc.zbn
  std::vector<CommandDefinition> commands;                      // indexed by command code
  std::vector<std::string> crt_error_texts;                     // C-library error numbers 0..36
  std::array<std::uint8_t, kKeyCodeTableSize> key_code_table{}; // `KeyCodeTable`
  bool commands_loaded = false;
  // znt.zbn
  std::uint32_t highest_variable = 0; // V: the variable table has V + 1 records
  std::uint32_t game_value = 0;       // system variable 114
  // znt_list.zbn: S slots; names are in Engine::script.script_names.
  std::uint32_t script_count = 0;
  std::vector<std::int32_t> script_values; // per-script values in list order (SCRIPTINFO)
  // znv.zbn
  std::vector<VariableDeclaration> declarations;
  // znl.zbn
  std::vector<Label> labels;
  std::array<std::int32_t, 256> label_buckets{};
  // `ScriptTable`: S slots, filled by LoadScriptBody. A slot whose load failed holds an image
  // with no instructions and is never executed (LoadScriptBody keeps failing for it).
  std::vector<std::unique_ptr<ScriptImage>> script_table;
  std::vector<bool> load_failed;

  ScriptLoaderHooks hooks;
};

// Loads the catalogue, command definitions, variable table, script list, declarations and
// labels, in that order. Returns 0, or a negative value after reporting.
int LoadCompiledScripts(Engine &e);

// The individual start-up loaders (each reads its file through the resource lookup): 0, or -1
// after reporting.
int LoadCatalogue(Engine &e);
int LoadCommandDefinitions(Engine &e);
int LoadVariableTable(Engine &e);
int LoadScriptList(Engine &e);
int LoadVariableDeclarations(Engine &e);
int LoadLabels(Engine &e);

// Parsers behind the loaders, for bytes already in memory (tests, fuzzing). `name` is the file
// name used in messages. 0, or -1 after reporting (a truncated or inconsistent file is 104010).
int ParseCatalogue(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name);
int ParseCommandDefinitions(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name);
int ParseVariableTable(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name);
int ParseScriptList(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name);
int ParseVariableDeclarations(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name);
int ParseLabels(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name);
// Parses (and descrambles a copy of) a script body into `image`; checks every offset and jump
// target. 0, or -1 after reporting 104010 with `name`.
int ParseScriptBody(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name,
                    int script_number, ScriptImage *image);

// `LoadScript`: the body of script `script_number`, loading it on first use (descramble,
// parse, resolve constant GOTO/CALL labels, create its scope-2 variables). Returns the image,
// or null after reporting: number outside the script list 901030; body absent 104060;
// unreadable or corrupt 104010 (all fatal, no location).
const ScriptImage *LoadScriptBody(Engine &e, int script_number);

// `FindLabel`: label number of `name` (Shift-JIS bytes), or -1.
int FindLabel(const Engine &e, const char *name, std::size_t length);
int FindLabel(const Engine &e, const std::string &name);

} // namespace zn
