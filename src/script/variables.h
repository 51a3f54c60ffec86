// The variable store: numbered, typed arrays (64-bit integers, doubles, strings) with up to 8
// dimensions; numbers below 1000 are system variables computed on reading. Also the
// variable-operation table behind the assignment command (script/variable_commands.h).
#pragma once
#include "script/handler.h"
#include "script/script_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct Engine;
struct ArgumentValue;

constexpr std::int64_t kMaxElements = 4000000;
constexpr std::size_t kMaxStringElement = 65534; // the 16-bit capacity of a string element

// One variable record. A scalar has dim_count 0 and one element.
struct Variable {
  VarType type = kVarNone;
  std::uint8_t dim_count = 0;
  std::int32_t dims[8] = {};
  std::int64_t count = 0; // element count
  std::vector<std::int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> strings;

  bool ValidIndex(std::int64_t i) const { return i >= 0 && i < count; }
};

struct VariableStore {
  std::vector<Variable> vars; // numbers 0..V
  std::string scratch;        // text of the last string system variable read
  bool Exists(std::int64_t number) const {
    return number >= 0 && static_cast<std::uint64_t>(number) < vars.size();
  }
};

// The variable record of `number`, or null when it does not exist.
Variable *FindVariable(Engine &e, std::int64_t number);
// Allocates V + 1 cleared records (keeps nothing of an older table).
void InitVariableStore(Engine &e, std::uint32_t highest);

// Product of the dimension sizes into v.count: 0, or -1 after 101100 / 101110.
int ComputeElementCount(Variable &v);
// (Re)create storage filled with the initial value: 0, or -1 after reporting.
int CreateIntVar(Variable &v, std::int64_t initial);
int CreateFloatVar(Variable &v, double initial);
int CreateStringVar(Variable &v, const char *text, std::size_t length);
// New size of a one-dimensional variable, keeping the common prefix.
int ResizeVector(Variable &v, std::int64_t new_size);

// `CreateVariables`: key -1 creates scopes 1 and 3, key k scope 2 of script k, from the
// loaded declarations. 0, or -1 after reporting.
int CreateVariables(Engine &e, int key);

// Element reads; an invalid number or index gives 0, 0.0 or the empty text.
std::int64_t ReadInt(Engine &e, std::int64_t number, std::int64_t index);
double ReadFloat(Engine &e, std::int64_t number, std::int64_t index);
// Pointer valid until the next string read or write of the store; null for an invalid index.
const char *ReadString(Engine &e, std::int64_t number, std::int64_t index);
// Type of a variable as reads see it (system variables: declared or built-in type).
VarType VariableType(Engine &e, std::int64_t number);

// Element writes with the type rules: 0, or -1 after 101140 / 101150. An invalid index writes
// nothing (WriteStringBytes then returns -1, the others 0).
int WriteInt(Engine &e, std::int64_t number, std::int64_t index, std::int64_t value);
int WriteFloat(Engine &e, std::int64_t number, std::int64_t index, double value);
int WriteString(Engine &e, std::int64_t number, std::int64_t index, const char *text);

// The variable a query command writes its answer into (none given: the answer is dropped). Text
// goes into a string variable; a number variable gets 0 for it.
struct ResultVariable {
  Engine &e;
  ArgumentValue *var;
  int Int(std::int64_t v) const;
  int Text(const std::string &s) const;
  // The variable's own empty value: "", 0.0 or 0.
  int Empty() const;
};
int WriteStringBytes(Engine &e, std::int64_t number, std::int64_t index, const char *bytes,
                     std::size_t length);

// `VarOps`: entries 0-8 integer (operand iv), 9-17 floating (operand fv); invalid index: nothing.
using VarOp = void (*)(Variable &v, std::int64_t index, std::int64_t iv, double fv);
constexpr int kVarOpCount = 18;
extern const VarOp kVarOps[kVarOpCount];

} // namespace zn
