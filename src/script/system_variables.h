// System variables (numbers below 1000): one table of providers that compute a value on
// reading, and writers for the few numbers scripts may set. Subsystems that own a number
// (input, windows, file lists ...) replace its entry in BuildSystemVariableTable().
#pragma once
#include "script/script_format.h"

#include <cstdint>
#include <string>

namespace zn {

struct Engine;

constexpr int kSystemVariableCount = 1000;

struct SystemVariableProvider {
  VarType type = kVarInt; // type used when the compiler declared none
  std::int64_t (*read_int)(Engine &e, std::int64_t index) = nullptr;
  double (*read_float)(Engine &e, std::int64_t index) = nullptr;
  // Returns false after reporting an error (the text is then empty).
  bool (*read_string)(Engine &e, std::int64_t index, std::string *out) = nullptr;
  // Null: read-only (a script write is error 101150).
  void (*write_int)(Engine &e, std::int64_t index, std::int64_t value) = nullptr;
  void (*write_string)(Engine &e, std::int64_t index, const char *text,
                       std::size_t length) = nullptr;
};

// The provider of a system variable number (0..999).
const SystemVariableProvider &SystemVariableAt(std::int64_t number);

std::int64_t ReadSystemInt(Engine &e, std::int64_t number, std::int64_t index);
double ReadSystemFloat(Engine &e, std::int64_t number, std::int64_t index);
// False after an error was reported.
bool ReadSystemString(Engine &e, std::int64_t number, std::int64_t index, std::string *out);
// Writes with the writable-list rule: 0, or -1 after 101150.
int WriteSystemInt(Engine &e, std::int64_t number, std::int64_t index, std::int64_t value);
int WriteSystemString(Engine &e, std::int64_t number, std::int64_t index, const char *text,
                      std::size_t length);

// Records the run's start time (system variable 0, elements 8-15).
void RecordStartTime(Engine &e);

} // namespace zn
