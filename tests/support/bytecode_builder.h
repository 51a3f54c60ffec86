// Argument bytecode builder for tests and benchmarks: writes the postfix opcodes with their
// length-prefixed operands, as the assembler does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zn::test {

// Appends each opcode as one byte, then its operand length as two bytes (low byte first), then the
// operand's bytes; every helper returns *this so calls chain. Example: I32(5) adds 'I', 4, 0 and
// then the int's four bytes in host order. Str puts double quotes around the text before writing
// it. Var, Ref and Index write a three-byte operand: 'g' plus the number, low byte first.
struct Code {
  std::vector<std::uint8_t> b;
  Code &Op(char op, const void *operand = nullptr, std::uint16_t n = 0) {
    b.push_back(static_cast<std::uint8_t>(op));
    b.push_back(static_cast<std::uint8_t>(n & 0xFF));
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    const auto *p = static_cast<const std::uint8_t *>(operand);
    b.insert(b.end(), p, p + n);
    return *this;
  }
  Code &Int(std::int64_t v) { return Op('L', &v, 8); }
  Code &I32(std::int32_t v) { return Op('I', &v, 4); }
  Code &Byte(std::int8_t v) { return Op('B', &v, 1); }
  Code &Flt(double v) { return Op('F', &v, 8); }
  Code &Str(const std::string &s) {
    std::string operand = "\"" + s + "\"";
    return Op('M', operand.data(), static_cast<std::uint16_t>(operand.size()));
  }
  Code &VarOp(char op, int n) {
    std::uint8_t o[3] = {'g', static_cast<std::uint8_t>(n & 0xFF),
                         static_cast<std::uint8_t>(n >> 8)};
    return Op(op, o, 3);
  }
  Code &Var(int n) { return VarOp('H', n); }
  Code &Ref(int n) { return VarOp('v', n); }
  Code &Index(int n) { return VarOp('V', n); }
  Code &Close() { return Op(')'); }
  Code &operator()(char op) { return Op(op); }
};

} // namespace zn::test
