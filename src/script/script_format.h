// On-disk layout of the compiled script set (znbin\*.zbn), shared by the engine's loaders, the
// script assembler znasm and the tests. All integers are little-endian.
//
// Section index:
//   1. file names and header
//   2. body scrambling
//   3. instruction and argument descriptor layout
//   4. argument kinds and range classes
//   5. expression bytecode opcodes
//   6. declarations and labels
#pragma once
#include <cstddef>
#include <cstdint>

namespace zn {

// ---- 1. File names and header -------------------------------------------------------------

inline constexpr const char *kCatalogueFile = "znbin\\zne.zbn";
inline constexpr const char *kCommandFile = "znbin\\znc.zbn";
inline constexpr const char *kVariableTableFile = "znbin\\znt.zbn";
inline constexpr const char *kScriptListFile = "znbin\\znt_list.zbn";
inline constexpr const char *kDeclarationFile = "znbin\\znv.zbn";
inline constexpr const char *kLabelFile = "znbin\\znl.zbn";
// printf pattern of a script body's name; the argument is the 16-bit script number.
inline constexpr const char *kScriptBodyPattern = "znbin\\znt%05d.zbn";

// Every file starts with a 4-byte signature (not checked by the engine) and a u32 version
// (checked only for the variable table).
inline constexpr char kZbnSignature[4] = {'Z', 'N', 'B', 'N'};
inline constexpr std::uint32_t kZbnVersion = 554;
inline constexpr std::size_t kZbnHeaderSize = 8;

// Catalogue: header, u32 count, 4 reserved, entries (i32 code, NUL-terminated text).
inline constexpr std::size_t kCatalogueEntriesOffset = 16;
inline constexpr std::size_t kCatalogueMaxEntries = 256;

// Command definitions: header, u32 count, 4 reserved, records, 37 C-library texts, key table.
inline constexpr std::size_t kCommandRecordsOffset = 16;
inline constexpr int kCommandCount = 108;
inline constexpr int kCrtErrorTextCount = 37;
inline constexpr std::size_t kKeyCodeTableSize = 256;

// Variable table: signature, version (554), u32 highest variable number, u32 game value.
inline constexpr std::size_t kVariableTableSize = 16;
// Variables below this number are system variables computed by the engine.
inline constexpr int kFirstUserVariable = 1000;

// Script list: header, u32 count, entries (i32 number, i32 name length, name, 16 unused bytes,
// i32 per-script value).
inline constexpr std::size_t kScriptListEntriesOffset = 12;
inline constexpr std::size_t kScriptListUnusedBytes = 16;

// Script body: header, u32 instruction count, four u32 section lengths, 4 reserved, sections.
inline constexpr std::size_t kBodySectionsOffset = 32;
inline constexpr std::size_t kInstructionSize = 4;
inline constexpr std::size_t kDescriptorSize = 12;
inline constexpr std::size_t kLineEntrySize = 4;

// ---- 2. Body scrambling -------------------------------------------------------------------

// Each of the four body sections is XORed with the key bytes, most significant first, the
// cycle restarting at every section.
inline constexpr std::uint32_t kScriptScrambleKey = 0x5A4E3731u;
inline constexpr std::uint8_t ScrambleByte(std::size_t i) {
  return static_cast<std::uint8_t>(kScriptScrambleKey >> (8 * (3 - (i & 3))));
}
// Scrambling and descrambling are the same operation.
inline void ScrambleSection(std::uint8_t *data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    data[i] ^= ScrambleByte(i);
}

// ---- 3. Instructions and argument descriptors ---------------------------------------------

// Instruction entry: u8 command code, u8 descriptor count, u8 flag, u8 reserved.
// Descriptor: u8 id, u8 reserved, u8 EvalType, u8 AssignOp (together the u16 "word"),
// u32 code length, u32 code offset into section 3.

// A GOTO whose label is resolved at load time carries label number + this in its code length.
inline constexpr std::uint32_t kResolvedLabelBase = 0x10000000u;

// Command codes the loader and the assembler treat specially.
inline constexpr std::uint8_t kCodeElse = 11;
inline constexpr std::uint8_t kCodeDeclareFloat = 25;
inline constexpr std::uint8_t kCodeGoto = 33;
inline constexpr std::uint8_t kCodeCall = 34;
inline constexpr std::uint8_t kCodeIf = 35;
inline constexpr std::uint8_t kCodeBlockExit = 36;
inline constexpr std::uint8_t kCodeBreak = 37;
inline constexpr std::uint8_t kCodeContinue = 38;
inline constexpr std::uint8_t kCodeBlockEnd = 39;
inline constexpr std::uint8_t kCodeDeclareInt = 41;
inline constexpr std::uint8_t kCodeAssign = 44;
inline constexpr std::uint8_t kCodeLoop = 46;
inline constexpr std::uint8_t kCodeLoopBreak = 47;
inline constexpr std::uint8_t kCodeLoopContinue = 48;
inline constexpr std::uint8_t kCodeLoopEnd = 49;
inline constexpr std::uint8_t kCodeReturn = 67;
inline constexpr std::uint8_t kCodeDeclareString = 80;

// The loader appends one instruction with this code after a body's last instruction, so a
// program counter that runs past the end meets a handler that reports err::kPastScriptEnd
// instead of reading beyond the tables. Real instructions always have codes below 108.
inline constexpr std::uint8_t kEndOfScriptCode = 0xFF;

// AssignOp values: = += -= *= /=.
enum AssignOpCode : std::uint8_t { kAssignSet, kAssignAdd, kAssignSub, kAssignMul, kAssignDiv };

// EvalType values: 1 integer, 2 floating (4 = string result with floating arithmetic).
enum EvalTypeCode : std::uint8_t {
  kEvalInt = 1,
  kEvalFloat = 2,
  kEvalIntAlt = 3,
  kEvalStrFloat = 4
};

// ---- 4. Argument kinds and range classes ---------------------------------------------------

enum ArgumentKind : std::uint8_t { kArgNumeric = 0, kArgString = 1, kArgCode = 2 };

inline constexpr int kRangeClassCount = 29;
// Classes 3 to 23 accept min..max; the others are special (see the argument evaluator).
struct RangeLimits {
  std::int32_t min, max;
};
inline constexpr RangeLimits kRangeTable[kRangeClassCount] = {
    {0, 0},         {0, 0},        {1, 0},    {0, 1},    {0, 2},     {0, 3},
    {1, 3},         {0, 4},        {0, 8},    {1, 8},    {0, 15},    {0, 18},
    {0, 256},       {1, 256},      {0, 512},  {0, 1024}, {1, 1024},  {128, 1024},
    {0, 2048},      {1, 2048},     {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
    {-1, 16777215}, {0, 16777215}, {0, 0},    {0, 0},    {0, 3}};

// ---- 5. Expression bytecode -----------------------------------------------------------------

// Instruction: u8 opcode, u16 operand length n, n operand bytes.
inline constexpr std::size_t kExprHeaderSize = 3;
namespace op {
inline constexpr std::uint8_t kByte = 'B';      // i8
inline constexpr std::uint8_t kWord = 'W';      // i16
inline constexpr std::uint8_t kInt = 'I';       // i32
inline constexpr std::uint8_t kLong = 'L';      // i64
inline constexpr std::uint8_t kFloat = 'F';     // double
inline constexpr std::uint8_t kString = 'M';    // delimiter byte, text, delimiter
inline constexpr std::uint8_t kVar = 'H';       // scope byte, u16 number
inline constexpr std::uint8_t kVarRef = 'v';    // scope byte, u16 number
inline constexpr std::uint8_t kIndexOpen = 'V'; // scope byte, u16 number
inline constexpr std::uint8_t kIndexClose = ')';
inline constexpr std::uint8_t kNegate = 'R';
inline constexpr std::uint8_t kToString = 's';
inline constexpr std::uint8_t kToNumber = 'i';
inline constexpr std::uint8_t kAdd = '+';
inline constexpr std::uint8_t kSub = '-';
inline constexpr std::uint8_t kMul = '*';
inline constexpr std::uint8_t kDiv = '/';
inline constexpr std::uint8_t kMod = '%';
inline constexpr std::uint8_t kEq = '=';
inline constexpr std::uint8_t kNe = '!';
inline constexpr std::uint8_t kLt = '<';
inline constexpr std::uint8_t kGt = '>';
inline constexpr std::uint8_t kLe = 'S';
inline constexpr std::uint8_t kGe = 'Z';
inline constexpr std::uint8_t kAnd = '&';
inline constexpr std::uint8_t kOr = '|';
inline constexpr std::uint8_t kBitAnd = 'A';
inline constexpr std::uint8_t kBitOr = 'O';
inline constexpr std::uint8_t kBitXor = '^';
inline constexpr std::uint8_t kNop = ',';
} // namespace op

// Scope bytes written in front of variable numbers (the evaluator ignores them).
inline constexpr std::uint8_t kScopeByteSystem = 's';
inline constexpr std::uint8_t kScopeByteGlobal = 'g';
inline constexpr std::uint8_t kScopeByteLocal = 'l';

// ---- 6. Declarations and labels --------------------------------------------------------------

// Declaration scopes: 1 and 3 are created at start-up (znasm writes 3 for system variables and
// 1 for game globals), 2 belongs to one script and is created at its first load.
inline constexpr std::uint8_t kScopeGlobal = 1;
inline constexpr std::uint8_t kScopeScript = 2;
inline constexpr std::uint8_t kScopeSystem = 3;
// A variable's type, as declarations, the engine's records and save data store it.
enum VarType : std::uint8_t { kVarNone = 0, kVarInt = 1, kVarFloat = 2, kVarString = 3 };
inline constexpr int kMaxDimensions = 8;
// Declarations: header, u16 count, then the entries.
inline constexpr std::size_t kDeclarationEntriesOffset = 10;

// Labels: header, u32 count, 256 i32 bucket starts, entries sorted by hash (u8 name length,
// name, u32 hash, i32 instruction, u16 script, u8 BlockDepth, u8 CountDepth).
inline constexpr std::size_t kLabelBucketsOffset = 12;
inline constexpr std::size_t kLabelEntriesOffset = 12 + 256 * 4;

} // namespace zn
