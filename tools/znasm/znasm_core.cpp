// znasm core: lexer, parser, code generator and writers of the znbin\ set.
//
// Section index:
//   1. diagnostics and the lexer
//   2. symbols (variables, system variables)
//   3. expressions: parsing, typing, constant folding, bytecode
//   4. statements: commands, assignments, blocks, labels, calls
//   5. writers of the .zbn files
#include "znasm_core.h"

#include "base/hash.h"
#include "platform/text.h"
#include "resource/config.h"
#include "script/script_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace zn::znasm {

namespace {

// ---- 1. Diagnostics and the lexer ---------------------------------------------------------

struct CompileError {
  int line, column;
  std::string message;
};

// Every compile error is thrown from here. Assemble catches it around each script's pass, reports
// it with the file name and source line, and stops, so a run reports only the first error it
// meets.
[[noreturn]] void Fail(int line, int column, std::string message) {
  throw CompileError{line, column, std::move(message)};
}

// Tokenize always closes a line's list with one kEnd token, so the parser can look ahead without
// checking the list's length.
enum class Tok { kIdent, kInt, kFloat, kString, kSysVar, kOp, kEnd };

// A token keeps its start line and 1-based column in UTF-8 characters. ival is set for kInt, fval
// for kFloat, and text for identifiers, operators, strings and system variable names.
struct Token {
  Tok type = Tok::kEnd;
  std::string text; // identifier, operator, or decoded string (UTF-8)
  std::int64_t ival = 0;
  double fval = 0;
  int line = 0, column = 0;
};

// Any byte from 0x80 up counts as a letter, so every multi-byte UTF-8 character can be part of a
// name. Label names are converted to Shift-JIS later, in LabelNameSjis.
bool IsIdentStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool IsIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c >= 0x80;
}

// Column of byte offset `pos` in `line`, counting UTF-8 characters (1-based).
int ColumnOf(const std::string &line, std::size_t pos) {
  // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are not counted, so each character
  // adds one column. For "aé" with pos 3, the bytes a, C3 and A9 give column 3.
  int col = 1;
  for (std::size_t i = 0; i < pos && i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  return col;
}

// The lexer of one source line: each kind of token has its own reader, which starts at `i` on
// the token's first byte and leaves `i` after its last.
class LineLexer {
public:
  // The lexer keeps a reference to `line`, so the string must outlive it. Tokenize uses it as a
  // temporary within a single call, which meets this.
  LineLexer(const std::string &line, int line_no) : line_(line), line_no_(line_no) {}

  // Blanks are skipped, and a ';' or "//" ends the line. Every other byte picks its reader from
  // the first byte of the token. The closing kEnd gets the column one past the last character, so
  // "at end of line" errors point just after the text.
  std::vector<Token> Tokens() {
    std::vector<Token> out;
    while (i_ < line_.size()) {
      const unsigned char c = At(i_);
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      // A ';' inside a string literal never reaches this test, because StringLiteral consumes the
      // whole literal first.
      if (c == ';' || (c == '/' && i_ + 1 < line_.size() && line_[i_ + 1] == '/')) break;
      Token t;
      t.line = line_no_;
      // The column is taken before the reader moves i_, so it marks the token's first character.
      t.column = ColumnAt(i_);
      if (IsIdentStart(c))
        Identifier(&t);
      else if (c == '$')
        SystemVariableName(&t);
      else if (std::isdigit(c) || (c == '.' && i_ + 1 < line_.size() && std::isdigit(At(i_ + 1))))
        Number(&t);
      else if (c == '"')
        StringLiteral(&t);
      else
        Operator(&t);
      out.push_back(std::move(t));
    }
    // The end token is always appended, even for an empty line or a line that is only a comment,
    // so toks[0] exists for every line.
    Token end;
    end.type = Tok::kEnd;
    end.line = line_no_;
    end.column = ColumnAt(line_.size());
    out.push_back(end);
    return out;
  }

private:
  // The byte is cast to unsigned char, so the <cctype> functions never receive a negative value
  // for bytes from 0x80 up.
  unsigned char At(std::size_t k) const { return static_cast<unsigned char>(line_[k]); }
  bool DigitAt(std::size_t k) const { return k < line_.size() && std::isdigit(At(k)); }
  void SkipIdentChars() {
    while (i_ < line_.size() && IsIdentChar(At(i_)))
      ++i_;
  }
  void SkipDigits() {
    while (DigitAt(i_))
      ++i_;
  }

  // Columns are counted onward from the last one asked for: positions only grow within a
  // line, so a long line costs linear time, not a scan from its start per token.
  int ColumnAt(std::size_t pos) {
    // If a position before the cached one is asked for, counting restarts from column 1. The
    // result stays correct; only the speedup is lost.
    if (pos < col_pos_) {
      col_pos_ = 0;
      col_ = 1;
    }
    for (; col_pos_ < pos && col_pos_ < line_.size(); ++col_pos_)
      if ((At(col_pos_) & 0xC0) != 0x80) ++col_;
    return col_;
  }

  // An identifier runs as far as identifier characters go. Keywords are not told apart here; the
  // parser and Compiler compare the text.
  void Identifier(Token *t) {
    const std::size_t s = i_;
    SkipIdentChars();
    t->type = Tok::kIdent;
    t->text = line_.substr(s, i_ - s);
  }

  // The stored text leaves out the '$'. Digits are identifier characters, so "$12" gives "12" and
  // "$pi" gives "pi"; Lookup resolves either form.
  void SystemVariableName(Token *t) {
    const std::size_t s = ++i_;
    SkipIdentChars();
    if (i_ == s)
      Fail(line_no_, t->column, "'$' must be followed by a system variable number or name");
    t->type = Tok::kSysVar;
    t->text = line_.substr(s, i_ - s);
  }

  // After the digits, an identifier character right away is an error, so "12ab" or "1.5x" is
  // refused instead of being split into two tokens.
  void Number(Token *t) {
    if (At(i_) == '0' && i_ + 1 < line_.size() && (line_[i_ + 1] == 'x' || line_[i_ + 1] == 'X'))
      HexNumber(t);
    else
      DecimalNumber(t);
    if (i_ < line_.size() && IsIdentChar(At(i_)))
      Fail(line_no_, ColumnAt(i_), "unexpected character after number");
  }

  // At most 16 hex digits are read, so the value fits in 64 bits. Values above INT64_MAX wrap
  // through the cast to the negative number with the same bits; for example, 0xFFFFFFFFFFFFFFFF
  // gives -1.
  void HexNumber(Token *t) {
    i_ += 2;
    const std::size_t d = i_;
    while (i_ < line_.size() && std::isxdigit(At(i_)))
      ++i_;
    if (i_ == d || i_ - d > 16) Fail(line_no_, t->column, "malformed hexadecimal number");
    t->type = Tok::kInt;
    t->ival = static_cast<std::int64_t>(std::stoull(line_.substr(d, i_ - d), nullptr, 16));
  }

  // Any digits, a '.' part or an exponent makes a float. Otherwise the token is a kInt checked
  // against 2^63.
  void DecimalNumber(Token *t) {
    const std::size_t s = i_;
    bool is_float = false;
    SkipDigits();
    if (i_ < line_.size() && line_[i_] == '.') {
      is_float = true;
      ++i_;
      SkipDigits();
    }
    // An exponent only when digits follow it; otherwise the 'e' is left for the next check.
    if (i_ < line_.size() && (line_[i_] == 'e' || line_[i_] == 'E')) {
      // The position of the 'e' is saved. When no digits follow, i_ goes back to it, and Number's
      // trailing-character check then refuses the 'e': "3e5" is the float 300000, but "3e" is an
      // error.
      const std::size_t save = i_++;
      if (i_ < line_.size() && (line_[i_] == '+' || line_[i_] == '-')) ++i_;
      if (DigitAt(i_)) {
        is_float = true;
        SkipDigits();
      } else {
        i_ = save;
      }
    }
    const std::string num = line_.substr(s, i_ - s);
    // Floats are converted with strtod. Overflow or underflow is not checked here.
    if (is_float) {
      t->type = Tok::kFloat;
      t->fval = std::strtod(num.c_str(), nullptr);
      return;
    }
    t->type = Tok::kInt;
    // errno is cleared first, so ERANGE can only come from this strtoull call.
    errno = 0;
    const unsigned long long v = std::strtoull(num.c_str(), nullptr, 10);
    // 2^63 itself is let through because it is the magnitude of INT64_MIN. Anything larger, or
    // anything strtoull reports as out of range, fails.
    if (errno == ERANGE || v > 9223372036854775808ull)
      Fail(line_no_, t->column, "integer literal out of range");
    // For 2^63 the cast yields the bits of INT64_MIN. ParseUnary and ParsePrimary go by the "min"
    // text mark, not by this value.
    t->ival = static_cast<std::int64_t>(v);
    // 9223372036854775808 is only valid after a unary minus; the parser checks.
    if (v == 9223372036854775808ull) t->text = "min";
  }

  // The token keeps the decoded UTF-8 content without the quotes. ParsePrimary converts it to
  // Shift-JIS and checks its length and safety.
  void StringLiteral(Token *t) {
    ++i_;
    std::string s;
    bool closed = false;
    while (i_ < line_.size()) {
      const char ch = line_[i_];
      if (ch == '"') {
        closed = true;
        ++i_;
        break;
      }
      if (ch == '\\') {
        // A backslash as the last byte ends the scan with `closed` still false, so the literal is
        // reported as unterminated.
        if (i_ + 1 >= line_.size()) break;
        s += Escape(line_[i_ + 1]);
        i_ += 2;
        continue;
      }
      s += ch;
      ++i_;
    }
    if (!closed) Fail(line_no_, t->column, "unterminated string literal");
    t->type = Tok::kString;
    t->text = std::move(s);
  }

  char Escape(char x) {
    switch (x) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case '\\':
    case '"':
      return x;
    default:
      Fail(line_no_, ColumnAt(i_), std::string("unknown escape sequence '\\") + x + "'");
    }
  }

  // The matched operator text goes into the token. Unknown bytes such as '@' or a '.' with no
  // digit after it fail with the byte shown.
  void Operator(Token *t) {
    // Longest first: two-character operators before their one-character prefixes.
    static const char *kOps[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=",
                                 "&=", "|=", "^=", "+",  "-",  "*",  "/",  "%",  "<",  ">",  "=",
                                 "!",  "&",  "|",  "^",  "(",  ")",  "[",  "]",  ",",  ":",  "#"};
    // Operators are tried in table order with a prefix compare, so "<=" is matched before '<'
    // would take only its first character.
    for (const char *op : kOps) {
      const std::size_t n = std::strlen(op);
      if (line_.compare(i_, n, op) == 0) {
        t->type = Tok::kOp;
        t->text = op;
        i_ += n;
        return;
      }
    }
    Fail(line_no_, t->column, std::string("unexpected character '") + line_[i_] + "'");
  }

  // These are the line being lexed, its 1-based number for diagnostics, and the read position.
  const std::string &line_;
  const int line_no_;
  std::size_t i_ = 0;
  // ColumnAt's cache: col_ is the column at byte offset col_pos_.
  std::size_t col_pos_ = 0;
  int col_ = 1;
};

// A fresh LineLexer is made for each line, so the column cache starts at byte 0 and column 1 every
// time.
std::vector<Token> Tokenize(const std::string &line, int line_no) {
  return LineLexer(line, line_no).Tokens();
}

// Strings are folded byte by byte with std::tolower or std::toupper. They serve the
// case-insensitive names: config keys, command and argument names, and system variable names.
std::string Lower(std::string s) {
  for (auto &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (auto &c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- 2. Symbols -------------------------------------------------------------------------------

struct Variable {
  // `number` is the slot shared with the declarations file. `dims` is the count of dimensions, 0
  // for a scalar. Entries that Lookup makes for system variables use 1 for any array.
  int number = 0;
  std::uint8_t type = kVarInt;
  int dims = 0;
};

// A row of the system variable table. `type` is a kVar* constant, and `number` is what $n and the
// system scope byte address.
struct SystemVariable {
  int number;
  const char *name;
  std::uint8_t type;
  std::int32_t dim; // 0 scalar, else one dimension of this size
};

// The system variables the engine provides (numbers below 1000). Unlisted numbers are integer
// scalars that read 0. Names are usable as $name; every number also as $number.
const std::vector<SystemVariable> &SystemVariables() {
  // The table is built once, on first use, and shared by FindSystemVariable, Lookup,
  // BuildDeclarations and SystemVariableMarkdown.
  static const std::vector<SystemVariable> table = [] {
    std::vector<SystemVariable> t = {
        {0, "date", kVarInt, 16},
        {1, "time", kVarInt, 5},
        {2, "oslevel", kVarInt, 0},
        {3, "screensaver", kVarInt, 0},
        {4, "debugmode", kVarInt, 0},
        {5, "memoryload", kVarInt, 0},
        {6, "totalmemory", kVarInt, 0},
        {7, "freememory", kVarInt, 0},
        {9, "useroption", kVarInt, 0},
        {11, "framethread", kVarInt, 0},
        {10, "pi", kVarFloat, 0},
        {12, "argv", kVarString, 64},
        {13, "argc", kVarInt, 0},
        {14, "filelist", kVarString, 8192},
        {15, "filecount", kVarInt, 0},
        {48, "loopcount", kVarInt, 0},
        {49, "const999", kVarInt, 0},
        {50, "arg", kVarInt, 17},
        {51, "farg", kVarFloat, 17},
        {52, "sarg", kVarString, 17},
        {53, "argflag", kVarInt, 17},
        {54, "result", kVarInt, 17},
        {55, "fresult", kVarFloat, 17},
        {56, "sresult", kVarString, 17},
        {57, "resultflag", kVarInt, 17},
        {58, "param", kVarInt, 17},
        {59, "fparam", kVarFloat, 17},
        {60, "sparam", kVarString, 17},
        {93, "exefolder", kVarString, 0},
        {94, "datafolder", kVarString, 0},
        {95, "savefolder", kVarString, 0},
        {96, "appdatafolder", kVarString, 0},
        {97, "documentsfolder", kVarString, 0},
        {98, "version", kVarInt, 0},
        {99, "framecount", kVarInt, 0},
        {100, "passcount", kVarInt, 0},
        {101, "timer1", kVarInt, 0},
        {102, "soundenabled", kVarInt, 0},
        {103, "resizable", kVarInt, 0},
        {104, "desktopbpp", kVarInt, 0},
        {105, "desktopwidth", kVarInt, 0},
        {106, "desktopheight", kVarInt, 0},
        {107, "maximizerequest", kVarInt, 0},
        {108, "minimizerequest", kVarInt, 0},
        {109, "closerequest", kVarInt, 0},
        {110, "titledoubleclick", kVarInt, 0},
        {111, "windowcaption", kVarInt, 0},
        {112, "text", kVarString, 0},
        {113, "textkinds", kVarString, 0},
        {114, "gamevalue", kVarInt, 0},
        {115, "taskname", kVarString, 0},
        {116, "taskcount", kVarInt, 0},
        {117, "char", kVarString, 256},
        {118, "layerbase", kVarString, 0},
        {119, "soundbase", kVarString, 0},
        {120, "taskbase", kVarString, 0},
        {121, "menubase", kVarString, 0},
        {122, "menucommand", kVarInt, 0},
        {123, "mousex", kVarInt, 0},
        {128, "mousey", kVarInt, 0},
        {133, "fullscreen", kVarInt, 0},
        {134, "keystate", kVarInt, 1024},
        {135, "lastkey", kVarInt, 0},
        {136, "lastbutton", kVarInt, 0},
        {266, "joyup", kVarInt, 16},
        {267, "joydown", kVarInt, 16},
        {268, "joyleft", kVarInt, 16},
        {269, "joyright", kVarInt, 16},
        {270, "joybutton", kVarInt, 512},
        {400, "joyuppress", kVarInt, 16},
        {401, "joydownpress", kVarInt, 16},
        {402, "joyleftpress", kVarInt, 16},
        {403, "joyrightpress", kVarInt, 16},
        {404, "joybuttonpress", kVarInt, 512},
        {533, "joyupcode", kVarInt, 16},
        {534, "joydowncode", kVarInt, 16},
        {535, "joyleftcode", kVarInt, 16},
        {536, "joyrightcode", kVarInt, 16},
        {537, "joybuttoncode", kVarInt, 512},
    };
    // The loop adds mousex0..mousex3 as 124..127 and mousey0..mousey3 as 129..132, which fill the
    // gaps around 123, 128 and 133 in the list above.
    static const char *kWin[] = {"mousex0", "mousex1", "mousex2", "mousex3"};
    static const char *kWinY[] = {"mousey0", "mousey1", "mousey2", "mousey3"};
    for (int i = 0; i < 4; ++i) {
      t.push_back({124 + i, kWin[i], kVarInt, 0});
      t.push_back({129 + i, kWinY[i], kVarInt, 0});
    }
    // The sort is needed: the list has 11 before 10, and the loop appends its eight rows at the
    // end. Sorted order gives the markdown table its numeric order.
    std::sort(t.begin(), t.end(), [](auto &a, auto &b) { return a.number < b.number; });
    return t;
  }();
  return table;
}

// A linear search over the sorted table. It returns nullptr for unlisted numbers, which every
// caller treats as an integer scalar.
const SystemVariable *FindSystemVariable(int number) {
  for (const auto &s : SystemVariables())
    if (s.number == number) return &s;
  return nullptr;
}

// ---- 3. Expressions -----------------------------------------------------------------------------

enum class VType { kInt, kFloat, kString };

// One node of an expression tree. kids holds the operand of kUnary or kConvert, the two operands
// of kBinary, and the indices of kIndex. type is the static type fixed when the parser builds the
// node.
struct Expr {
  enum Kind { kInt, kFloat, kString, kVar, kIndex, kUnary, kBinary, kConvert } kind = kInt;
  std::int64_t ival = 0;
  double fval = 0;
  std::string sval; // Shift-JIS text for kString; operator for kUnary/kBinary; 's'/'i' for kConvert
  // For kVar and kIndex nodes, this is a copy of the symbol's number, type and dimension count at
  // the time of parsing.
  Variable var;
  // This scope byte comes from Lookup (system, local or global) and goes into the variable
  // opcodes.
  std::uint8_t scope_byte = kScopeByteGlobal;
  std::vector<std::unique_ptr<Expr>> kids;
  VType type = VType::kInt;
  int line = 0, column = 0;
};
using ExprPtr = std::unique_ptr<Expr>;

// ScriptContext is declared here so the parts below can name it before its definition in the
// statements section.
struct ScriptContext; // below

// The engine reads texts as NUL-terminated and takes every byte 0x81-0xFE as the first of a
// pair, so a half-width katakana at the very end of a literal would swallow the literal's
// closing delimiter. Such texts are refused here rather than corrupted there.
const char *UnsafeText(const std::string &sjis) {
  // A lead byte takes the next byte with it, so a trail byte is never tested as a lead. The
  // function returns a message for the caller to report, or nullptr when the text is acceptable.
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (c == 0) return "a string can't contain the NUL character";
    if (IsSjisLead(c)) {
      if (i + 1 == sjis.size())
        return "a string can't end with a half-width katakana (the engine reads it as the first "
               "byte of a double-byte character); add a character after it";
      ++i;
    }
  }
  return nullptr;
}

// A recursive-descent parser over one line's tokens that builds typed Expr trees. It checks
// operand types while it builds, folds negation of literals, and resolves names through the lookup
// callback given by Compiler. That callback also reports the variable's scope byte.
class Parser {
public:
  Parser(std::vector<Token> toks,
         std::function<const Variable *(const Token &, std::uint8_t *)> lookup)
      : toks_(std::move(toks)), lookup_(std::move(lookup)) {}

  // Look-ahead past the end is clamped to the last token, which is always kEnd. Next likewise
  // stays on kEnd once it reaches it, so callers need no bounds checks.
  const Token &Peek(int k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const Token &Next() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
  bool AtEnd() const { return Peek().type == Tok::kEnd; }
  bool IsOp(const char *op, int k = 0) const {
    return Peek(k).type == Tok::kOp && Peek(k).text == op;
  }
  // Accept consumes the token only on a match, so optional punctuation such as a separating ','
  // can be tried freely.
  bool Accept(const char *op) {
    if (IsOp(op)) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(const char *op) {
    if (!Accept(op)) FailHere(std::string("expected '") + op + "'");
  }
  // The error is placed at the current token. At the end of a line, " at end of line" is added so
  // the caret past the text is explained.
  [[noreturn]] void FailHere(const std::string &msg) const {
    const Token &t = Peek();
    Fail(t.line, t.column, msg + (t.type == Tok::kEnd ? " at end of line" : ""));
  }
  void ExpectEnd() {
    if (!AtEnd()) FailHere("unexpected '" + Describe(Peek()) + "'");
  }
  // This gives the token's text as it appears in error messages. Floats show as "number" because
  // their source spelling is not kept.
  static std::string Describe(const Token &t) {
    switch (t.type) {
    case Tok::kString:
      return "\"" + t.text + "\"";
    case Tok::kSysVar:
      return "$" + t.text;
    case Tok::kInt:
      return std::to_string(t.ival);
    case Tok::kFloat:
      return "number";
    case Tok::kEnd:
      return "end of line";
    default:
      return t.text;
    }
  }

  // Nesting and size are bounded so that neither the assembler's recursion nor the engine's
  // evaluator (1024 stack entries, 128 bracket levels) can be overrun by a source.
  ExprPtr ParseExpression() {
    // Both this function and ParseUnary increase depth_, so each pair of parentheses costs two
    // levels of the 100. That allows roughly 49 nested parentheses, while a chain of unary
    // operators costs one level each.
    if (++depth_ > kMaxNesting) FailHere("expression nested too deeply");
    std::size_t first = pos_;
    ExprPtr e = ParseBinary(0);
    --depth_;
    // The token count includes every nested sub-expression, so a single expression larger than
    // 2000 tokens is refused.
    if (pos_ - first > kMaxTokens) Fail(e->line, e->column, "expression too long");
    return e;
  }

private:
  struct OpInfo {
    const char *text;
    int level;
  };
  // Higher levels bind tighter. -1 marks tokens that are not binary operators, such as ')', ',',
  // ']' or '=', and these end the expression.
  static int Level(const std::string &op) {
    static const OpInfo kTable[] = {{"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
                                    {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"+", 8},
                                    {"-", 8},  {"*", 9},  {"/", 9}, {"%", 9}};
    for (const auto &o : kTable)
      if (op == o.text) return o.level;
    return -1;
  }

  // Precedence climbing: a nested call only takes operators of a strictly higher level, so this
  // recursion is at most 9 levels deep. `level <= min_level` makes equal levels left-associative;
  // "a-b-c" becomes (a-b)-c, because the inner call for b stops at the second '-'.
  ExprPtr ParseBinary(int min_level) {
    ExprPtr left = ParseUnary();
    while (Peek().type == Tok::kOp) {
      int level = Level(Peek().text);
      if (level < 0 || level <= min_level) break;
      Token op = Next();
      ExprPtr right = ParseBinary(level);
      left = MakeBinary(op, std::move(left), std::move(right));
    }
    return left;
  }

  ExprPtr ParseUnary() {
    // The guard undoes this call's depth increment on every return path, including the early
    // returns for folded literals.
    struct Depth {
      int *d;
      ~Depth() { --*d; }
    } guard{&depth_};
    if (++depth_ > kMaxNesting) FailHere("expression nested too deeply");
    if (IsOp("-")) {
      Token op = Next();
      // "-9223372036854775808" is taken here as one literal with the value INT64_MIN. This is the
      // only place the lexer's "min" mark is accepted.
      if (Peek().type == Tok::kInt && Peek().text == "min") {
        Token t = Next();
        auto e = std::make_unique<Expr>();
        e->kind = Expr::kInt;
        e->ival = INT64_MIN;
        e->line = t.line;
        e->column = op.column;
        return e;
      }
      ExprPtr x = ParseUnary();
      if (x->type == VType::kString) Fail(op.line, op.column, "'-' needs a number, not a string");
      // A negated integer literal is folded in place with wrap-around done in unsigned arithmetic.
      // For example, -(-9223372036854775808) stays INT64_MIN.
      if (x->kind == Expr::kInt) {
        x->ival = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(x->ival));
        return x;
      }
      if (x->kind == Expr::kFloat) {
        x->fval = -x->fval;
        return x;
      }
      // Any other operand gets a kUnary node with the operand's type, and EmitExpr writes it as a
      // negate.
      auto e = Node(Expr::kUnary, op);
      e->sval = "-";
      e->type = x->type;
      e->kids.push_back(std::move(x));
      return e;
    }
    // A unary '+' leaves no trace in the tree.
    if (IsOp("+")) {
      Next();
      return ParseUnary();
    }
    // "!x" is rewritten as "x == 0". Its type then follows MakeBinary, so "!f" is a float
    // comparison when f is a float. The zero node is a kInt whose ival is 0 by default.
    if (IsOp("!")) {
      Token op = Next();
      ExprPtr x = ParseUnary();
      if (x->type == VType::kString) Fail(op.line, op.column, "'!' needs a number, not a string");
      auto zero = Node(Expr::kInt, op);
      // The aggregate fields are, in order: type, text, ival, fval, line and column. The synthetic
      // '==' carries the '!' position for error messages.
      return MakeBinary(Token{Tok::kOp, "==", 0, 0, op.line, op.column}, std::move(x),
                        std::move(zero));
    }
    return ParsePrimary();
  }

  ExprPtr ParsePrimary() {
    const Token &t = Peek();
    if (t.type == Tok::kInt) {
      // The 2^63 literal without a leading '-' cannot be represented, so it is refused here.
      if (t.text == "min") FailHere("integer literal out of range");
      Token tok = Next();
      auto e = Node(Expr::kInt, tok);
      e->ival = tok.ival;
      return e;
    }
    if (t.type == Tok::kFloat) {
      Token tok = Next();
      auto e = Node(Expr::kFloat, tok);
      e->fval = tok.fval;
      e->type = VType::kFloat;
      return e;
    }
    if (t.type == Tok::kString) {
      Token tok = Next();
      auto e = Node(Expr::kString, tok);
      std::size_t bad = 0;
      // When SjisFromUtf8 fails, `bad` is the byte offset of the first character it could not
      // convert. The loop below turns that offset into a column within the literal.
      if (!SjisFromUtf8(tok.text, &e->sval, &bad)) {
        // Column of the offending character: the literal starts one column after its quote.
        int col = tok.column + 1;
        for (std::size_t i = 0; i < bad && i < tok.text.size(); ++i)
          if ((static_cast<unsigned char>(tok.text[i]) & 0xC0) != 0x80) ++col;
        Fail(tok.line, col, "character cannot be written in Shift-JIS");
      }
      // The 4095-byte limit applies to the Shift-JIS bytes, after conversion. The number of UTF-8
      // bytes in the source does not matter.
      if (e->sval.size() > 4095)
        Fail(tok.line, tok.column, "string literal longer than 4095 bytes");
      if (const char *why = UnsafeText(e->sval)) Fail(tok.line, tok.column, why);
      e->type = VType::kString;
      return e;
    }
    if (t.type == Tok::kOp && t.text == "(") {
      Next();
      ExprPtr e = ParseExpression();
      Expect(")");
      return e;
    }
    // `str` and `num` act as conversions only when "(" follows directly; otherwise they go on to
    // be looked up as variables. A conversion that would not change the type returns the operand
    // itself, so str("a") is just "a" and num(2.5) stays the float 2.5.
    if (t.type == Tok::kIdent && (t.text == "str" || t.text == "num") && IsOp("(", 1)) {
      Token tok = Next();
      Next();
      ExprPtr x = ParseExpression();
      Expect(")");
      auto e = Node(Expr::kConvert, tok);
      if (tok.text == "str") {
        e->sval = "s";
        e->type = VType::kString;
        if (x->type == VType::kString) return x;
      } else {
        e->sval = "i";
        if (x->type != VType::kString) return x;
        e->type = VType::kInt;
      }
      e->kids.push_back(std::move(x));
      return e;
    }
    // The lookup callback fills `scope`. A name not found is reported as a variable here, so an
    // undeclared name in an expression never reaches command lookup.
    if (t.type == Tok::kIdent || t.type == Tok::kSysVar) {
      Token tok = Next();
      std::uint8_t scope = kScopeByteGlobal;
      const Variable *v = lookup_(tok, &scope);
      if (!v) {
        if (tok.type == Tok::kSysVar)
          Fail(tok.line, tok.column, "unknown system variable '$" + tok.text + "'");
        Fail(tok.line, tok.column, "unknown variable '" + tok.text + "'");
      }
      auto e = Node(Expr::kVar, tok);
      e->var = *v;
      e->scope_byte = scope;
      // The variable's kVar* type becomes the expression type, and anything not float or string
      // counts as integer.
      e->type = v->type == kVarFloat    ? VType::kFloat
                : v->type == kVarString ? VType::kString
                                        : VType::kInt;
      // a[1,2] and a[1][2] are equivalent: every index from every bracket goes, in order, into one
      // kids list.
      if (IsOp("[")) {
        e->kind = Expr::kIndex;
        while (Accept("[")) {
          do {
            ExprPtr idx = ParseExpression();
            if (idx->type == VType::kString)
              Fail(idx->line, idx->column, "an array index must be a number");
            e->kids.push_back(std::move(idx));
          } while (Accept(","));
          Expect("]");
        }
        if (e->kids.size() > kMaxDimensions) Fail(tok.line, tok.column, "more than 8 indices");
        // The count is only checked against a known dimension count, so a variable recorded with 0
        // dimensions accepts up to 8 indices. System arrays are recorded with 1, so they need
        // exactly one index.
        if (v->dims > 0 && static_cast<int>(e->kids.size()) != v->dims)
          Fail(tok.line, tok.column,
               "'" + tok.text + "' has " + std::to_string(v->dims) + " dimension(s), " +
                   std::to_string(e->kids.size()) + " index(es) given");
      }
      return e;
    }
    FailHere(t.type == Tok::kEnd ? "expected an expression" : "unexpected '" + Describe(t) + "'");
  }

  // The node takes its kind and position from `t`. The type stays kInt until the caller sets it.
  ExprPtr Node(Expr::Kind k, const Token &t) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->line = t.line;
    e->column = t.column;
    return e;
  }

  // The result type follows these rules: string + string is a string; string == or != string is an
  // int; % & | ^ need integers; other operators give a float if either side is a float. So 1 + 2.0
  // is a float, "a" < "b" fails, and 5 % 2.0 fails.
  ExprPtr MakeBinary(const Token &op, ExprPtr l, ExprPtr r) {
    const std::string &o = op.text;
    bool ls = l->type == VType::kString, rs = r->type == VType::kString;
    VType type;
    if (ls || rs) {
      if (!(ls && rs)) Fail(op.line, op.column, "'" + o + "' mixes a string and a number");
      if (o == "+")
        type = VType::kString;
      else if (o == "==" || o == "!=")
        type = VType::kInt;
      else
        Fail(op.line, op.column, "'" + o + "' can't be applied to strings");
    } else if (o == "%" || o == "&" || o == "|" || o == "^") {
      if (l->type == VType::kFloat || r->type == VType::kFloat)
        Fail(op.line, op.column, "'" + o + "' needs integer operands");
      type = VType::kInt;
    } else if (o == "==" || o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=" ||
               o == "&&" || o == "||") {
      // Comparisons of floats give 1.0/0.0 in floating mode; their static type follows.
      type = (l->type == VType::kFloat || r->type == VType::kFloat) ? VType::kFloat : VType::kInt;
    } else {
      type = (l->type == VType::kFloat || r->type == VType::kFloat) ? VType::kFloat : VType::kInt;
    }
    auto e = Node(Expr::kBinary, op);
    e->line = l->line; // the expression starts where its left operand does
    e->column = l->column;
    e->sval = o;
    e->type = type;
    e->kids.push_back(std::move(l));
    e->kids.push_back(std::move(r));
    return e;
  }

  // This is the line's token list. The last entry is always kEnd, which Peek and Next rely on.
  std::vector<Token> toks_;
  // The nesting limit is counted on depth_ by both ParseExpression and ParseUnary. The token limit
  // is counted per ParseExpression call.
  static constexpr int kMaxNesting = 100;
  static constexpr std::size_t kMaxTokens = 2000;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::function<const Variable *(const Token &, std::uint8_t *)> lookup_;
};

// True when floating arithmetic is needed anywhere outside index brackets.
bool UsesFloat(const Expr &e) {
  // A float literal anywhere in the tree makes the evaluation use floats.
  if (e.kind == Expr::kFloat) return true;
  // A variable or indexed element counts by its own type only. Index expressions are not
  // inspected, so a[1.5] does not make an integer expression floating.
  if (e.kind == Expr::kVar || e.kind == Expr::kIndex) return e.type == VType::kFloat;
  // num(...) yields an integer, so a float inside it, as in num(str(1.5)), does not make the outer
  // expression floating.
  if (e.kind == Expr::kConvert && e.sval == "i") return false;
  for (const auto &k : e.kids)
    if (UsesFloat(*k)) return true;
  return false;
}

// A comparison of two strings leaves its result on the integer stack only, so in floating
// arithmetic it would read as an undefined value.
bool HasStringCompare(const Expr &e) {
  // Both sides of a comparison that passed MakeBinary have the same kind, so testing the left
  // operand is enough.
  if (e.kind == Expr::kBinary && e.kids[0]->type == VType::kString &&
      (e.sval == "==" || e.sval == "!="))
    return true;
  if (e.kind == Expr::kIndex) return false; // indices are integer arithmetic anyway
  for (const auto &k : e.kids)
    if (HasStringCompare(*k)) return true;
  return false;
}

// Used to require constants: declaration initial values and config values may not read variables,
// system or user.
bool HasVariables(const Expr &e) {
  if (e.kind == Expr::kVar || e.kind == Expr::kIndex) return true;
  for (const auto &k : e.kids)
    if (HasVariables(*k)) return true;
  return false;
}

// A 16-bit value is written low byte first, as every multi-byte field in these files is.
void Put16(std::vector<std::uint8_t> *out, std::uint16_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low n bytes of v are written, little-endian. For example, PutN(out, 0x1234, 2) writes 34 12.
void PutN(std::vector<std::uint8_t> *out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Every bytecode item is an opcode followed by a 16-bit operand length and the operand bytes.
// WithinEvaluatorLimits relies on this shape to step from item to item.
void EmitOp(std::vector<std::uint8_t> *out, std::uint8_t opcode,
            const std::vector<std::uint8_t> &operand = {}) {
  out->push_back(opcode);
  Put16(out, static_cast<std::uint16_t>(operand.size()));
  out->insert(out->end(), operand.begin(), operand.end());
}

// The narrowest signed width that holds the value is used: 100 becomes a 1-byte kByte, 1000 a
// 2-byte kWord (E8 03), -1 a kByte FF, and 1 << 40 an 8-byte kLong.
void EmitInt(std::vector<std::uint8_t> *out, std::int64_t v) {
  std::vector<std::uint8_t> b;
  if (v >= INT8_MIN && v <= INT8_MAX) {
    PutN(&b, static_cast<std::uint64_t>(v), 1);
    EmitOp(out, op::kByte, b);
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    PutN(&b, static_cast<std::uint64_t>(v), 2);
    EmitOp(out, op::kWord, b);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    PutN(&b, static_cast<std::uint64_t>(v), 4);
    EmitOp(out, op::kInt, b);
  } else {
    PutN(&b, static_cast<std::uint64_t>(v), 8);
    EmitOp(out, op::kLong, b);
  }
}

// The double's bytes as the host holds them are copied into an integer and written little-endian
// under kFloat.
void EmitFloat(std::vector<std::uint8_t> *out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::vector<std::uint8_t> b;
  PutN(&b, bits, 8);
  EmitOp(out, op::kFloat, b);
}

// The evaluator reads a literal up to its delimiter and interprets backslash escapes, so the
// text is written with backslashes doubled and a delimiter that no single-byte character of
// the text uses.
void EmitString(std::vector<std::uint8_t> *out, const std::string &sjis) {
  // Double-byte Shift-JIS characters are copied untouched and not added to `used`, so their bytes
  // never block a delimiter. Single-byte backslashes are doubled, so a\b becomes a\\b, which the
  // evaluator's escape handling reads back as one backslash.
  std::string body;
  std::set<unsigned char> used;
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (IsSjisLead(c) && i + 1 < sjis.size()) {
      body += sjis[i];
      body += sjis[++i];
      continue;
    }
    if (c == '\\')
      body += "\\\\";
    else
      body += static_cast<char>(c);
    used.insert(c);
  }
  static const unsigned char kDelims[] = {'"',  '\'', '`',  '|',  '#',  '~',  0x01,
                                          0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x7F};
  // The delimiter is the first entry of kDelims that the text does not use. If all of them are
  // used, the search falls back to the lowest unused byte from 0x08 below 0x80, other than the
  // backslash.
  unsigned char delim = 0;
  for (unsigned char d : kDelims)
    if (!used.count(d)) {
      delim = d;
      break;
    }
  if (!delim) {
    for (int d = 0x08; d < 0x80 && !delim; ++d)
      if (!used.count(static_cast<unsigned char>(d)) && d != '\\')
        delim = static_cast<unsigned char>(d);
  }
  std::vector<std::uint8_t> b;
  b.push_back(delim);
  b.insert(b.end(), body.begin(), body.end());
  b.push_back(delim);
  EmitOp(out, op::kString, b);
}

// The operand is the scope byte followed by the 16-bit variable number.
void EmitVarOp(std::vector<std::uint8_t> *out, std::uint8_t opcode, std::uint8_t scope, int n) {
  std::vector<std::uint8_t> b{scope};
  Put16(&b, static_cast<std::uint16_t>(n));
  EmitOp(out, opcode, b);
}

// This maps operator text to its opcode. kNop is returned for text with no entry; the parser only
// builds kBinary nodes for operators that are in this map.
std::uint8_t BinaryOpcode(const std::string &o) {
  static const std::pair<const char *, std::uint8_t> kMap[] = {
      {"+", op::kAdd}, {"-", op::kSub},    {"*", op::kMul},   {"/", op::kDiv},
      {"%", op::kMod}, {"==", op::kEq},    {"!=", op::kNe},   {"<", op::kLt},
      {">", op::kGt},  {"<=", op::kLe},    {">=", op::kGe},   {"&&", op::kAnd},
      {"||", op::kOr}, {"&", op::kBitAnd}, {"|", op::kBitOr}, {"^", op::kBitXor}};
  for (const auto &[t, c] : kMap)
    if (o == t) return c;
  return op::kNop;
}

// `reference`: a bare variable becomes a reference (`v`) rather than a read (`H`).
void EmitExpr(std::vector<std::uint8_t> *out, const Expr &e, bool reference = false) {
  // Code is written in postfix order, operands before their operator. "a+1" becomes a read of a,
  // byte 1 and then add, and "-x" becomes a read of x followed by negate.
  switch (e.kind) {
  case Expr::kInt:
    EmitInt(out, e.ival);
    break;
  case Expr::kFloat:
    EmitFloat(out, e.fval);
    break;
  case Expr::kString:
    EmitString(out, e.sval);
    break;
  case Expr::kVar:
    EmitVarOp(out, reference ? op::kVarRef : op::kVar, e.scope_byte, e.var.number);
    break;
  // An element access is the index-open item naming the array, then each index expression, then
  // index-close.
  case Expr::kIndex:
    EmitVarOp(out, op::kIndexOpen, e.scope_byte, e.var.number);
    for (const auto &k : e.kids)
      EmitExpr(out, *k);
    EmitOp(out, op::kIndexClose);
    break;
  case Expr::kUnary:
    EmitExpr(out, *e.kids[0]);
    EmitOp(out, op::kNegate);
    break;
  case Expr::kConvert:
    EmitExpr(out, *e.kids[0]);
    EmitOp(out, e.sval == "s" ? op::kToString : op::kToNumber);
    break;
  case Expr::kBinary:
    EmitExpr(out, *e.kids[0]);
    EmitExpr(out, *e.kids[1]);
    EmitOp(out, BinaryOpcode(e.sval));
    break;
  }
}

// The evaluator's limits: 1024 stack entries, 128 open brackets, a bracket's placeholder at a
// stack position below 256. Walks a finished program the way the evaluator will.
bool WithinEvaluatorLimits(const std::vector<std::uint8_t> &code) {
  // `depth` counts the values on the evaluator's stack. `brackets` remembers the stack position at
  // which each open index bracket placed its placeholder.
  std::size_t pos = 0;
  int depth = 0;
  std::vector<int> brackets;
  // Items are stepped through using the length field in each header. A trailing fragment shorter
  // than a header ends the walk.
  while (pos + kExprHeaderSize <= code.size()) {
    std::uint8_t opcode = code[pos];
    std::size_t n = code[pos + 1] | (code[pos + 2] << 8);
    pos += kExprHeaderSize + n;
    switch (opcode) {
    // An open bracket pushes a placeholder. It fails once the placeholder position would pass 255
    // or 128 brackets are already open.
    case op::kIndexOpen:
      if (depth > 255 || brackets.size() >= 128) return false;
      brackets.push_back(depth);
      ++depth;
      break;
    case op::kIndexClose:
      if (brackets.empty()) return false;
      // Closing a bracket leaves a single value where its placeholder was. For "a[i+1]*2": open
      // takes depth 0→1, i gives 2, 1 gives 3, add gives 2, close resets to 1, 2 gives 2, and mul
      // gives 1.
      depth = brackets.back() + 1;
      brackets.pop_back();
      break;
    case op::kNegate:
    case op::kToString:
    case op::kToNumber:
    case op::kNop:
      // Unary items and kNop replace or leave the top value, so the depth is unchanged.
      break;
    case op::kByte:
    case op::kWord:
    case op::kInt:
    case op::kLong:
    case op::kFloat:
    case op::kString:
    case op::kVar:
    case op::kVarRef:
      ++depth;
      // Literals and variable reads or references push one value each.
      break;
    default:
      // Every other opcode here is a binary operator, which pops two values and pushes one: a net
      // -1.
      --depth;
      break;
    }
    // The limit is checked after every item, so the peak depth counts, not just the final depth.
    if (depth > 1024) return false;
  }
  return true;
}

// Constant folding for declaration initial values (evaluated as the engine would).
struct Const {
  bool is_float = false;
  std::int64_t i = 0;
  double f = 0;
};
// The whole tree is folded in one mode, as the evaluator runs it. In integer mode float literals
// are truncated, so 7/2.0 folds to 7/2 = 3. Declare picks float mode when the declared type is
// float or any float appears.
Const FoldConst(const Expr &e, bool float_mode) {
  Const c;
  c.is_float = float_mode;
  switch (e.kind) {
  case Expr::kInt:
    // Integer literals are widened in float mode, so the float declaration "float y = 7/2" folds
    // to 3.5.
    if (float_mode)
      c.f = static_cast<double>(e.ival);
    else
      c.i = e.ival;
    return c;
  case Expr::kFloat:
    if (float_mode)
      c.f = e.fval;
    else
      c.i = static_cast<std::int64_t>(e.fval);
    return c;
  case Expr::kUnary: {
    Const x = FoldConst(*e.kids[0], float_mode);
    if (float_mode)
      c.f = -x.f;
    else
      c.i = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(x.i));
    return c;
  }
  case Expr::kBinary: {
    Const l = FoldConst(*e.kids[0], float_mode), r = FoldConst(*e.kids[1], float_mode);
    const std::string &o = e.sval;
    // In float mode every result, comparisons included, is a double; comparisons give 1.0 or 0.0.
    if (float_mode) {
      double a = l.f, b = r.f;
      if (o == "+")
        c.f = a + b;
      else if (o == "-")
        c.f = a - b;
      else if (o == "*")
        c.f = a * b;
      else if (o == "/")
        c.f = b == 0 ? 0.0 : a / b;
      else if (o == "==")
        c.f = a == b;
      else if (o == "!=")
        c.f = a != b;
      else if (o == "<")
        c.f = a < b;
      else if (o == ">")
        c.f = a > b;
      else if (o == "<=")
        c.f = a <= b;
      else if (o == ">=")
        c.f = a >= b;
      else if (o == "&&")
        c.f = (a != 0 && !std::isnan(a)) && (b != 0 && !std::isnan(b));
      else if (o == "||")
        c.f = (a != 0 && !std::isnan(a)) || (b != 0 && !std::isnan(b));
      else
        c.f = a;
    } else {
      // Addition, subtraction, multiplication and the bitwise operators are done on unsigned
      // copies, so overflow wraps instead of being signed overflow. For example, INT64_MAX + 1
      // folds to INT64_MIN.
      std::uint64_t a = static_cast<std::uint64_t>(l.i), b = static_cast<std::uint64_t>(r.i);
      std::int64_t sa = l.i, sb = r.i;
      if (o == "+")
        c.i = static_cast<std::int64_t>(a + b);
      else if (o == "-")
        c.i = static_cast<std::int64_t>(a - b);
      else if (o == "*")
        c.i = static_cast<std::int64_t>(a * b);
      else if (o == "/")
        c.i = sb == 0 || (sa == INT64_MIN && sb == -1) ? (sb == 0 ? 0 : sa) : sa / sb;
      else if (o == "%")
        c.i = sb == 0 || sb == -1 ? 0 : sa % sb;
      else if (o == "==")
        c.i = sa == sb;
      else if (o == "!=")
        c.i = sa != sb;
      else if (o == "<")
        c.i = sa < sb;
      else if (o == ">")
        c.i = sa > sb;
      else if (o == "<=")
        c.i = sa <= sb;
      else if (o == ">=")
        c.i = sa >= sb;
      else if (o == "&&")
        c.i = sa && sb;
      else if (o == "||")
        c.i = sa || sb;
      else if (o == "&")
        c.i = static_cast<std::int64_t>(a & b);
      else if (o == "|")
        c.i = static_cast<std::int64_t>(a | b);
      else if (o == "^")
        c.i = static_cast<std::int64_t>(a ^ b);
    }
    return c;
  }
  // Variables never reach here, because the callers check HasVariables first. Strings and
  // conversions do, and are refused.
  default:
    Fail(e.line, e.column, "an initial value must be a constant");
  }
}

// ---- 4. Statements ---------------------------------------------------------------------------

struct Descriptor {
  // One argument of an instruction: its id, the evaluation mode for its bytecode, and an
  // assignment operator, which matters for assignments and command arguments.
  std::uint8_t id = 0;
  std::uint8_t eval_type = 0;
  std::uint8_t assign_op = 0;
  bool is_target = false; // code_length carries a jump target
  // For a target descriptor this is an instruction index, filled in once the block's later
  // statement is compiled. BuildBody writes it in place of a code length.
  std::uint32_t target = 0;
  // The argument's bytecode, written from EmitExpr. Argument 0 of command code 95 holds raw
  // Shift-JIS bytes instead.
  std::vector<std::uint8_t> code;
};

struct Instr {
  // `flag` holds the argument count for CALL and RETURN, and 1 or 0 for an else-if or a plain
  // else.
  std::uint8_t code = 0;
  std::uint8_t flag = 0;
  // The source line of the statement, written to the fourth section of the script body.
  int line = 0;
  std::vector<Descriptor> args;
};

// A label's position within its script, plus the static block and loop depths at the label.
// BuildLabels writes these into znl.zbn.
struct LabelDef {
  // Label names are kept in Shift-JIS, because that is the form that is hashed and stored; the
  // Shift-JIS text is also the key of label_index.
  std::string name; // Shift-JIS
  // The index of the instruction that follows the label; this equals the instruction count so far
  // when the label is defined.
  int instruction;
  int script;
  int block_depth, count_depth;
  std::string file;
  int line, column;
};

struct Declaration {
  // `owner` is the script number for a local and 0 for a global. `scode` is the bytecode of a
  // string's initial value.
  std::uint8_t scope;
  int owner;
  int number;
  std::uint8_t type;
  std::vector<std::int32_t> dims;
  std::int64_t ival = 0;
  double fval = 0;
  std::vector<std::uint8_t> scode;
};

struct Block {
  // An open if, while or loop block, from its opening statement until its `end`.
  enum Kind { kIf, kWhile, kLoop } kind;
  // The index of the IF or LOOP instruction whose target arguments `end` fills in.
  int open_instr;
  int pending_false = -1; // instruction (IF or else-if) whose false target is still open
  // Once `else` is seen, a later elseif or else is refused.
  bool seen_else = false;
  // The position of the opening keyword. An unclosed block is reported here.
  int line, column;
};

struct Program {
  // State shared by every script. next_variable gives each declaration, global or local, a
  // distinct number starting at kFirstUserVariable.
  std::map<std::string, Variable> globals;
  std::vector<Declaration> declarations;
  std::vector<LabelDef> labels;
  // Maps a Shift-JIS label name to its index in `labels`. Labels are program-wide, so two scripts
  // cannot use the same label name.
  std::map<std::string, std::size_t> label_index;
  int next_variable = kFirstUserVariable;
  // The game configuration (znbin\zncfg.zbn), from `config` statements.
  std::map<std::string, std::int64_t> config;
  // Where each configuration key was given (script number, line, column).
  struct Position {
    // The index of the script in Assemble's list, used to report the width/height conflict against
    // the right file.
    std::size_t script;
    int line, column;
  };
  std::map<std::string, Position> config_at;
  // Used when no `config title=` statement is given; written into zncfg.zbn after the fixed block.
  std::string title = "ZANOVE"; // Shift-JIS
};

// Settings of znbin\zncfg.zbn: statement key, byte offset, default.
struct ConfigKey {
  // The key used in `config`, the offset of its 4-byte value in zncfg.zbn, and the value written
  // when the key is not given.
  const char *name;
  int offset;
  std::int64_t fallback;
};
// Each key's value is written little-endian into its 4 bytes of the 76-byte block that Assemble
// builds. Every offset plus 4 stays within that block.
const ConfigKey kConfigKeys[] = {{"width", 16, 800},       {"height", 20, 600},
                                 {"shown", 24, 1},         {"framethread", 40, 0},
                                 {"debug", 44, 0},         {"sound", 48, 1},
                                 {"resizable", 52, 0},     {"caption", 56, 1},
                                 {"loosefirstdev", 64, 1}, {"loosefirstrelease", 68, 0}};

struct ScriptContext {
  // One context per source file. `number` is the file's position in Assemble's list and becomes
  // the owner of its locals and the number in its output file name.
  int number;
  const SourceFile *source;
  std::map<std::string, Variable> locals;
  std::vector<Instr> instrs;
  // The stack of currently open blocks. CompileLines requires it to be empty when the file ends.
  std::vector<Block> blocks;
};

const CommandDef *FindCommand(const std::string &name) {
  // The index is built once, from the whole command table. If two commands shared a name, the
  // later one would win.
  static const std::map<std::string, const CommandDef *> index = [] {
    std::map<std::string, const CommandDef *> m;
    for (const auto &c : CommandTable())
      m[c.name] = &c;
    return m;
  }();
  // The name is upper-cased before lookup, so "print" and "Print" find the same entry as "PRINT".
  auto it = index.find(Upper(name));
  return it == index.end() ? nullptr : it->second;
}

std::uint8_t AssignOpOf(const std::string &t) {
  // The result is the assignment code stored in a descriptor. 0xFF means the text is no assignment
  // operator, which callers use to tell assignments from other statements.
  if (t == "=") return kAssignSet;
  if (t == "+=") return kAssignAdd;
  if (t == "-=") return kAssignSub;
  if (t == "*=") return kAssignMul;
  if (t == "/=") return kAssignDiv;
  if (t == "%=") return 5;
  if (t == "&=") return 6;
  if (t == "|=") return 7;
  if (t == "^=") return 8;
  return 0xFF;
}

// Compiles one script into Program. Assemble first runs CollectDeclarations on every script, so
// every global is known before any CompileLines pass. Each pass uses a fresh Compiler on the same
// ScriptContext.
class Compiler {
public:
  Compiler(Program *p, ScriptContext *s) : prog_(p), s_(s) {}

  // Pass 1: declarations of this script (global and local).
  void CollectDeclarations(const std::vector<std::string> &lines) {
    // Every line is tokenized in this pass, so lexical errors anywhere in a file are reported in
    // pass 1. Only lines that start with config, global or local are parsed further.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::vector<Token> toks = Tokenize(lines[i], static_cast<int>(i + 1));
      if (toks[0].type != Tok::kIdent) continue;
      std::string kw = toks[0].text;
      if (kw == "config") {
        Parser p(toks, Lookup());
        // The keyword is consumed before Config or Declare run.
        p.Next();
        Config(p);
        continue;
      }
      if (kw != "global" && kw != "local") continue;
      Parser p(toks, Lookup());
      p.Next();
      Declare(p, kw == "global");
    }
  }

  // Pass 2: instructions.
  void CompileLines(const std::vector<std::string> &lines) {
    // line_ is kept for Emit, which stamps each instruction with its source line. Blank and
    // comment-only lines produce no instruction.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      line_ = static_cast<int>(i + 1);
      std::vector<Token> toks = Tokenize(lines[i], line_);
      if (toks[0].type == Tok::kEnd) continue;
      Parser p(std::move(toks), Lookup());
      Statement(p);
    }
    // Only the innermost unclosed block is reported, at its opening keyword.
    if (!s_->blocks.empty()) {
      const Block &b = s_->blocks.back();
      Fail(b.line, b.column,
           std::string("'") +
               (b.kind == Block::kIf      ? "if"
                : b.kind == Block::kWhile ? "while"
                                          : "loop") +
               "' is never closed with 'end'");
    }
  }

private:
  // Names are looked up in this order: a $ name among the system variables, then this script's
  // locals, then the program's globals. Declare forbids a local that shares a global's name, so
  // the local-first order never hides a global.
  std::function<const Variable *(const Token &, std::uint8_t *)> Lookup() {
    return [this](const Token &t, std::uint8_t *scope) -> const Variable * {
      if (t.type == Tok::kSysVar) {
        *scope = kScopeByteSystem;
        // The map is static inside the lambda, so it is built once and shared by all compilers.
        // Each number below kFirstUserVariable has a decimal key, and each listed variable also
        // has its name as a key.
        static std::map<std::string, Variable> sys = [] {
          std::map<std::string, Variable> m;
          for (int n = 0; n < kFirstUserVariable; ++n) {
            const SystemVariable *sv = FindSystemVariable(n);
            Variable v{n, static_cast<std::uint8_t>(sv ? sv->type : kVarInt),
                       sv && sv->dim ? 1 : 0};
            m[std::to_string(n)] = v;
            if (sv) m[sv->name] = v;
          }
          return m;
        }();
        // Lookup is case-insensitive, so $PI finds "pi". Number keys come from std::to_string, so
        // "$007" is not found, while "$7" is.
        auto it = sys.find(Lower(t.text));
        return it == sys.end() ? nullptr : &it->second;
      }
      auto l = s_->locals.find(t.text);
      if (l != s_->locals.end()) {
        *scope = kScopeByteLocal;
        return &l->second;
      }
      auto g = prog_->globals.find(t.text);
      if (g != prog_->globals.end()) {
        *scope = kScopeByteGlobal;
        return &g->second;
      }
      return nullptr;
    };
  }

  // Keywords cannot be declared as variable names, which keeps Statement's keyword dispatch
  // unambiguous.
  static bool IsKeyword(const std::string &s) {
    static const std::set<std::string> kw = {
        "global", "local",    "if",        "elseif",       "else", "end",   "while",  "loop",
        "break",  "continue", "loopbreak", "loopcontinue", "goto", "call",  "return", "dim",
        "int",    "float",    "string",    "str",          "num",  "config"};
    return kw.count(s) > 0;
  }

  // The type keyword is consumed and mapped to its kVar* constant. Anything else fails at that
  // token.
  std::uint8_t ParseType(Parser &p) {
    const Token &t = p.Peek();
    std::string kw = t.type == Tok::kIdent ? t.text : "";
    if (kw == "int" || kw == "float" || kw == "string") {
      p.Next();
      return kw == "int" ? kVarInt : kw == "float" ? kVarFloat : kVarString;
    }
    p.FailHere("expected a type (int, float or string)");
  }

  // config KEY=VALUE ...: the game's screen size, title and switches.
  void Config(Parser &p) {
    // A comma between pairs is optional, so "config width=640, height=480" and "config width=640
    // height=480" are the same.
    while (!p.AtEnd()) {
      p.Accept(",");
      const Token &kt = p.Peek();
      if (kt.type != Tok::kIdent) p.FailHere("expected a configuration key");
      Token key = p.Next();
      std::string k = Lower(key.text);
      p.Expect("=");
      ExprPtr e = p.ParseExpression();
      if (k == "title") {
        // Only a bare literal is accepted: "a" + "b" is a kBinary node and fails, even though its
        // type is string.
        if (e->kind != Expr::kString) Fail(e->line, e->column, "title takes a string literal");
        if (e->sval.size() > kMaxTitleBytes)
          Fail(e->line, e->column,
               "config title of " + std::to_string(e->sval.size()) +
                   " bytes is too long: the engine takes 0.." + std::to_string(kMaxTitleBytes) +
                   " bytes (Shift-JIS)");
        prog_->title = e->sval;
        continue;
      }
      bool known = false;
      for (const auto &c : kConfigKeys)
        known = known || k == c.name;
      known = known || k == "gamevalue"; // znt.zbn: system variable 114
      if (!known) Fail(key.line, key.column, "unknown configuration key '" + key.text + "'");
      // The value must have integer type and read no variables. It is then folded in integer mode.
      if (e->type != VType::kInt || HasVariables(*e))
        Fail(e->line, e->column, "a configuration value must be an integer constant");
      const std::int64_t v = FoldConst(*e, false).i;
      // The engine refuses these at start-up, before its messages are loaded: say so here.
      auto range = [&](std::int64_t low, std::int64_t high, const std::string &also) {
        // 0 passes the range only when the key has an `also` note; only width and height give one.
        // So "width=0" is accepted, but "framethread" must lie within 0..kMaxFrameThread.
        if ((v < low || v > high) && !(v == 0 && !also.empty()))
          Fail(e->line, e->column,
               "config " + k + "=" + std::to_string(v) + " is out of range: " + also +
                   std::to_string(low) + ".." + std::to_string(high));
      };
      if (k == "width") range(kMinScreenWidth, kMaxScreenSide, "0 (the desktop's size) or ");
      if (k == "height") range(kMinScreenHeight, kMaxScreenSide, "0 (the desktop's size) or ");
      if (k == "framethread") range(0, kMaxFrameThread, "");
      // A key given again overwrites the earlier value, even from another script. config_at
      // follows the last one too.
      prog_->config[k] = v;
      prog_->config_at[k] = {static_cast<std::size_t>(s_->number), key.line, key.column};
    }
  }

  // Declares one or more variables of one type. Each name is numbered and its Declaration recorded
  // as soon as it is parsed, so "int a, b" gives b the next number after a.
  void Declare(Parser &p, bool global) {
    std::uint8_t type = ParseType(p);
    do {
      const Token &nt = p.Peek();
      if (nt.type != Tok::kIdent) p.FailHere("expected a variable name");
      Token name = p.Next();
      if (IsKeyword(name.text)) Fail(name.line, name.column, "'" + name.text + "' is a keyword");
      if (FindCommand(name.text))
        Fail(name.line, name.column, "'" + name.text + "' is a command name");
      auto &table = global ? prog_->globals : s_->locals;
      // A global may not reuse a name already local in this script. The next check refuses a local
      // that shares a global's name.
      if (table.count(name.text) || (global && s_->locals.count(name.text)))
        Fail(name.line, name.column, "variable '" + name.text + "' is declared twice");
      if (!global && prog_->globals.count(name.text))
        Fail(name.line, name.column, "local '" + name.text + "' hides a global of the same name");
      std::vector<std::int32_t> dims;
      while (p.Accept("[")) {
        const Token &d = p.Peek();
        // Array sizes must be integer literals from 1 to 4000000. Expressions and system values
        // are not accepted.
        if (d.type != Tok::kInt || d.ival < 1 || d.ival > 4000000)
          p.FailHere("an array size must be a whole number from 1 to 4000000");
        dims.push_back(static_cast<std::int32_t>(p.Next().ival));
        p.Expect("]");
      }
      if (dims.size() > kMaxDimensions) Fail(name.line, name.column, "more than 8 dimensions");
      // The product is checked after each factor. Because each factor and the running product stay
      // at or below 4000000, the product never passes 1.6e13, so the int64 cannot overflow.
      std::int64_t count = 1;
      for (auto d : dims) {
        count *= d;
        if (count > 4000000) Fail(name.line, name.column, "more than 4000000 elements");
      }
      // Variable numbers are written as 16-bit fields, so numbering stops at 0xFFFF.
      if (prog_->next_variable > 0xFFFF) Fail(name.line, name.column, "too many variables");
      Declaration decl;
      decl.scope = global ? kScopeGlobal : kScopeScript;
      decl.owner = global ? 0 : s_->number;
      decl.number = prog_->next_variable++;
      decl.type = type;
      decl.dims = dims;
      if (p.Accept("=")) {
        ExprPtr e = p.ParseExpression();
        if (type == kVarString) {
          if (e->type != VType::kString)
            Fail(e->line, e->column, "a string variable needs a string initial value");
          EmitExpr(&decl.scode, *e);
          // The string initial value is stored as bytecode behind a 16-bit length, which sets the
          // limit checked here.
          if (decl.scode.size() > 0xFFFF) Fail(e->line, e->column, "initial value too long");
        } else {
          if (e->type == VType::kString)
            Fail(e->line, e->column, "a number variable needs a number initial value");
          if (HasVariables(*e)) Fail(e->line, e->column, "an initial value must be a constant");
          // The engine stores the value as the type's bits; fold as the evaluator would.
          Const c = FoldConst(*e, type == kVarFloat || UsesFloat(*e));
          if (type == kVarInt)
            decl.ival = c.is_float ? static_cast<std::int64_t>(c.f) : c.i;
          else
            decl.fval = c.is_float ? c.f : static_cast<double>(c.i);
        }
      } else if (type == kVarString) {
        // A string declared without an initial value gets an empty literal, so every string
        // declaration carries bytecode.
        EmitString(&decl.scode, "");
      }
      prog_->declarations.push_back(decl);
      // The name is registered only after its initial value has been parsed, so "int a = a" fails
      // as an unknown variable.
      table[name.text] = Variable{decl.number, type, static_cast<int>(dims.size())};
    } while (p.Accept(","));
    // Trailing tokens after the last declarator are an error, whatever they are.
    p.ExpectEnd();
  }

  // -- helpers --------------------------------------------------------------------------------

  Instr &Emit(std::uint8_t code, std::uint8_t flag = 0) {
    // The returned reference points into instrs. It is valid only until the next push_back, so
    // callers fill in its arguments before emitting anything else.
    Instr in;
    in.code = code;
    in.flag = flag;
    in.line = line_;
    s_->instrs.push_back(std::move(in));
    return s_->instrs.back();
  }
  // Returns the index the next emitted instruction will get. This is used for label positions and
  // jump targets.
  int Here() const { return static_cast<int>(s_->instrs.size()); }

  // Counts open if and while blocks; loops are counted separately. break and continue check
  // against this count, while loopbreak and loopcontinue check against the loop count.
  int StaticBlockDepth() const {
    int n = 0;
    for (const auto &b : s_->blocks)
      if (b.kind != Block::kLoop) ++n;
    return n;
  }
  int StaticLoopDepth() const {
    int n = 0;
    for (const auto &b : s_->blocks)
      if (b.kind == Block::kLoop) ++n;
    return n;
  }

  // A string expression that involves floats, such as str(1.5), gets kEvalStrFloat. All other
  // strings and all integer expressions get kEvalInt, and numeric expressions with floats get
  // kEvalFloat.
  static std::uint8_t EvalTypeFor(const Expr &e) {
    bool f = UsesFloat(e);
    if (e.type == VType::kString) return f ? kEvalStrFloat : kEvalInt;
    return f ? kEvalFloat : kEvalInt;
  }

  // Every expression argument passes through here. It checks the mix of float and string compare,
  // sets the evaluation mode, emits the bytecode, and then checks the evaluator's limits on the
  // finished code.
  Descriptor ExprArg(std::uint8_t id, const Expr &e, bool reference = false) {
    // For example, x + ("a" == "b") with x a float is refused, because the comparison's result
    // would not be where floating evaluation looks for it.
    if (UsesFloat(e) && HasStringCompare(e))
      Fail(e.line, e.column,
           "a string comparison can't share an expression with floating-point values; "
           "compare the strings in a separate step");
    Descriptor d;
    d.id = id;
    d.eval_type = EvalTypeFor(e);
    EmitExpr(&d.code, e, reference);
    if (!WithinEvaluatorLimits(d.code))
      Fail(e.line, e.column, "expression too complex for the evaluator");
    return d;
  }

  // A target descriptor carries no code. Its target is patched in by SetFalseTarget or by `end`.
  static Descriptor TargetArg(std::uint8_t id) {
    Descriptor d;
    d.id = id;
    d.is_target = true;
    return d;
  }

  // The label name is converted to Shift-JIS, capped at 255 bytes because BuildLabels stores its
  // length in one byte, and checked with UnsafeText.
  std::string LabelNameSjis(const Token &t) {
    std::string s;
    std::size_t bad = 0;
    if (!SjisFromUtf8(t.text, &s, &bad))
      Fail(t.line, t.column, "label name cannot be written in Shift-JIS");
    if (s.size() > 255) Fail(t.line, t.column, "label name longer than 255 bytes");
    if (const char *why = UnsafeText(s)) Fail(t.line, t.column, why);
    return s;
  }

  // A label reference: an identifier (constant) or an expression in parentheses (computed).
  Descriptor LabelArg(Parser &p) {
    // The '(' is left in place, so ParsePrimary reads the parenthesized expression. The expression
    // must have string type.
    if (p.IsOp("(")) {
      ExprPtr e = p.ParseExpression();
      if (e->type != VType::kString)
        Fail(e->line, e->column, "a label expression must be a string");
      return ExprArg(0, *e);
    }
    const Token &t = p.Peek();
    if (t.type != Tok::kIdent) p.FailHere("expected a label name");
    Token lt = p.Next();
    Descriptor d;
    d.id = 0;
    d.eval_type = kEvalInt;
    // A constant label is stored as a string literal of its Shift-JIS name in an integer-mode
    // descriptor, the same shape a computed label produces.
    EmitString(&d.code, LabelNameSjis(lt));
    return d;
  }

  // The count defaults to 1, and an explicit count must be an integer literal from 1 to 63. Inside
  // one `if`, "break 2" fails because only 1 block is open.
  std::uint8_t OptionalLevels(Parser &p, int available, const char *what, const Token &kw) {
    std::int64_t n = 1;
    if (!p.AtEnd()) {
      const Token &t = p.Peek();
      if (t.type != Tok::kInt || t.ival < 1 || t.ival > 63)
        p.FailHere("expected a level count from 1 to 63");
      n = p.Next().ival;
    }
    p.ExpectEnd();
    if (n > available)
      Fail(kw.line, kw.column,
           std::string("'") + kw.text + " " + std::to_string(n) + "' leaves more " + what +
               " than are open (" + std::to_string(available) + ")");
    return static_cast<std::uint8_t>(n);
  }

  // break, continue, loopbreak and loopcontinue all carry their level count as one integer
  // argument, id 0.
  void LevelsInstr(std::uint8_t code, std::uint8_t n) {
    Instr &in = Emit(code);
    Descriptor d;
    d.id = 0;
    d.eval_type = kEvalInt;
    EmitInt(&d.code, n);
    in.args.push_back(std::move(d));
  }

  // Block and loop nesting are each capped at 63, matching the 1..63 level counts the level
  // instructions accept.
  void CheckDepth(const Token &kw) {
    if (StaticBlockDepth() >= 63 || StaticLoopDepth() >= 63)
      Fail(kw.line, kw.column, "more than 63 nested blocks");
  }

  // -- statements -----------------------------------------------------------------------------

  void Statement(Parser &p) {
    // Statements are tried in this order: label, $ assignment, keyword, user-variable assignment,
    // and finally command.
    const Token &first = p.Peek();
    if (first.type == Tok::kOp && first.text == "#") p.FailHere("expected a statement");
    // "name:" defines a label and must be alone on its line.
    if (first.type == Tok::kIdent && p.IsOp(":", 1)) {
      Token lt = p.Next();
      p.Next();
      p.ExpectEnd();
      DefineLabel(lt);
      return;
    }
    if (first.type == Tok::kSysVar) {
      Assignment(p);
      return;
    }
    if (first.type != Tok::kIdent) p.FailHere("expected a statement");
    std::string kw = first.text;
    Token kt = first;
    // These lines were handled in pass 1. Returning here keeps them from being compiled twice.
    if (kw == "global" || kw == "local" || kw == "config") return; // handled in pass 1
    if (kw == "if" || kw == "while") {
      p.Next();
      CheckDepth(kt);
      ExprPtr cond = Condition(p);
      // IF carries the condition, a false target (argument 1) and an end target (argument 2). Both
      // targets are patched later.
      Instr &in = Emit(kCodeIf);
      in.args.push_back(CodeArg(0, *cond));
      in.args.push_back(TargetArg(1));
      in.args.push_back(TargetArg(2));
      Block b{kw == "if" ? Block::kIf : Block::kWhile, Here() - 1, -1, false, kt.line, kt.column};
      // A while block never has a pending false branch. Only `end` patches its IF, by setting the
      // end target.
      if (b.kind == Block::kIf) b.pending_false = Here() - 1;
      s_->blocks.push_back(b);
      return;
    }
    if (kw == "elseif" || kw == "else") {
      p.Next();
      if (s_->blocks.empty() || s_->blocks.back().kind != Block::kIf)
        Fail(kt.line, kt.column, "'" + kw + "' without 'if'");
      Block &b = s_->blocks.back();
      if (b.seen_else) Fail(kt.line, kt.column, "'" + kw + "' after 'else'");
      // For if c1 / elseif c2 / else / end with one statement per branch: IF is at 0, BLOCK_EXIT
      // at 2, the else-if at 3 (IF's false target becomes 3), BLOCK_EXIT at 5, the ELSE at 6 (3's
      // false target becomes 6), and BLOCK_END at 8 (IF's end target becomes 8).
      Emit(kCodeBlockExit);
      int at = Here();
      SetFalseTarget(b, at);
      if (kw == "elseif") {
        ExprPtr cond = Condition(p);
        Instr &in = Emit(kCodeElse, 1);
        in.args.push_back(CodeArg(0, *cond));
        in.args.push_back(TargetArg(1));
        // The new else-if now owns the pending false target, which the next branch or `end` fills
        // in.
        b.pending_false = at;
      } else {
        p.ExpectEnd();
        Emit(kCodeElse, 0);
        b.pending_false = -1;
        b.seen_else = true;
      }
      return;
    }
    if (kw == "end") {
      p.Next();
      p.ExpectEnd();
      if (s_->blocks.empty()) Fail(kt.line, kt.column, "'end' without an open block");
      // The block is copied before pop_back, because the reference would dangle after it.
      Block b = s_->blocks.back();
      s_->blocks.pop_back();
      if (b.kind == Block::kLoop) {
        int end = Here();
        Emit(kCodeLoopEnd);
        // A loop's LOOP instruction gets the index of its LOOP_END as its argument-1 target.
        s_->instrs[b.open_instr].args[1].target = static_cast<std::uint32_t>(end);
        return;
      }
      // A while emits "continue 1" just before its BLOCK_END, so reaching the end of the body
      // continues the block.
      if (b.kind == Block::kWhile) LevelsInstr(kCodeContinue, 1);
      int end = Here();
      Emit(kCodeBlockEnd);
      s_->instrs[b.open_instr].args[2].target = static_cast<std::uint32_t>(end);
      // With no `else`, the last if or else-if still has an open false target, and it is written
      // as 0.
      if (b.pending_false >= 0) SetFalseTarget(b, 0);
      return;
    }
    if (kw == "loop") {
      p.Next();
      CheckDepth(kt);
      Instr *in;
      // A bare `loop` gets the count -1 as its argument.
      if (p.AtEnd()) {
        in = &Emit(kCodeLoop);
        Descriptor d;
        d.id = 0;
        d.eval_type = kEvalInt;
        EmitInt(&d.code, -1);
        in->args.push_back(std::move(d));
      } else {
        ExprPtr count = p.ParseExpression();
        p.ExpectEnd();
        if (count->type == VType::kString)
          Fail(count->line, count->column, "a loop count must be a number");
        in = &Emit(kCodeLoop);
        in->args.push_back(ExprArg(0, *count));
      }
      in->args.push_back(TargetArg(1));
      s_->blocks.push_back(Block{Block::kLoop, Here() - 1, -1, false, kt.line, kt.column});
      return;
    }
    if (kw == "break" || kw == "continue") {
      p.Next();
      // break and continue count if and while blocks only, so a loop between them does not count
      // toward n.
      std::uint8_t n = OptionalLevels(p, StaticBlockDepth(), "blocks", kt);
      LevelsInstr(kw == "break" ? kCodeBreak : kCodeContinue, n);
      return;
    }
    if (kw == "loopbreak" || kw == "loopcontinue") {
      p.Next();
      std::uint8_t n = OptionalLevels(p, StaticLoopDepth(), "loops", kt);
      LevelsInstr(kw == "loopbreak" ? kCodeLoopBreak : kCodeLoopContinue, n);
      return;
    }
    if (kw == "goto") {
      p.Next();
      Descriptor d = LabelArg(p);
      p.ExpectEnd();
      // The label descriptor is built before Emit, so the reference is used at once.
      Emit(kCodeGoto).args.push_back(std::move(d));
      return;
    }
    if (kw == "call") {
      p.Next();
      Call(p);
      return;
    }
    if (kw == "return") {
      p.Next();
      Return(p, kt);
      return;
    }
    if (kw == "dim") {
      p.Next();
      RuntimeDeclaration(p);
      return;
    }
    // An assignment when the identifier is a variable followed by an assignment or index.
    std::uint8_t scope;
    // An identifier is taken as an assignment only if it names a variable and is followed by '['
    // or an assignment operator. Declare forbids variables named like commands, so the fallback to
    // Command is unambiguous.
    if (Lookup()(first, &scope) &&
        (p.IsOp("[", 1) || (p.Peek(1).type == Tok::kOp && AssignOpOf(p.Peek(1).text) != 0xFF))) {
      Assignment(p);
      return;
    }
    Command(p);
  }

  // A condition must fill the rest of the line and be numeric. Float conditions are allowed.
  ExprPtr Condition(Parser &p) {
    if (p.AtEnd()) p.FailHere("expected a condition");
    ExprPtr cond = p.ParseExpression();
    p.ExpectEnd();
    if (cond->type == VType::kString)
      Fail(cond->line, cond->column, "a condition must be a number");
    return cond;
  }

  Descriptor CodeArg(std::uint8_t id, const Expr &e) { return ExprArg(id, e); }

  // Does nothing when no false target is pending. After patching, the block has no pending branch.
  void SetFalseTarget(Block &b, int target) {
    if (b.pending_false < 0) return;
    s_->instrs[b.pending_false].args[1].target = static_cast<std::uint32_t>(target);
    b.pending_false = -1;
  }

  // Labels are program-wide. A duplicate is reported with the file and line of the first
  // definition, so the same name in two scripts fails.
  void DefineLabel(const Token &t) {
    std::string name = LabelNameSjis(t);
    if (prog_->label_index.count(name)) {
      const LabelDef &other = prog_->labels[prog_->label_index[name]];
      Fail(t.line, t.column,
           "label '" + t.text + "' is already defined at " + other.file + ":" +
               std::to_string(other.line));
    }
    prog_->label_index[name] = prog_->labels.size();
    prog_->labels.push_back(LabelDef{name, Here(), s_->number, StaticBlockDepth(),
                                     StaticLoopDepth(), s_->source->name, t.line, t.column});
  }

  // Argument ids are grouped by type at fixed bases: integers 1..16, floats 17..32 and strings
  // 33..48, by position. call f(1, 2.5, "x") gives ids 1, 18 and 35. flag is the argument count.
  void Call(Parser &p) {
    Descriptor label = LabelArg(p);
    std::vector<ExprPtr> args;
    if (p.Accept("(")) {
      if (!p.Accept(")")) {
        do
          args.push_back(p.ParseExpression());
        while (p.Accept(","));
        p.Expect(")");
      }
    }
    p.ExpectEnd();
    // With more than 16 arguments, the error points at the 17th.
    if (args.size() > 16) Fail(args[16]->line, args[16]->column, "more than 16 call arguments");
    Instr &in = Emit(kCodeCall, static_cast<std::uint8_t>(args.size()));
    in.args.push_back(std::move(label));
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Expr &e = *args[i];
      int n = static_cast<int>(i) + 1;
      if (e.type == VType::kString)
        in.args.push_back(ExprArg(static_cast<std::uint8_t>(32 + n), e));
      else if (e.type == VType::kFloat)
        in.args.push_back(ExprArg(static_cast<std::uint8_t>(16 + n), e));
      else
        in.args.push_back(ExprArg(static_cast<std::uint8_t>(n), e));
    }
  }

  // Result ids use bases one lower than CALL's: integers 0..15, floats 16..31 and strings 32..47.
  // "return 1, 2.5" gives ids 0 and 17. flag is the count.
  void Return(Parser &p, const Token &kt) {
    std::vector<ExprPtr> vals;
    if (!p.AtEnd()) {
      do
        vals.push_back(p.ParseExpression());
      while (p.Accept(","));
    }
    p.ExpectEnd();
    if (vals.size() > 16) Fail(vals[16]->line, vals[16]->column, "more than 16 results");
    // A return inside any loop is refused. Only open if and while blocks are closed below before
    // RETURN.
    if (StaticLoopDepth() > 0)
      Fail(kt.line, kt.column, "'return' inside 'loop': leave the loop with 'loopbreak' first");
    // RETURN restores no depths: close this routine's open blocks first so the caller's
    // block stack is as it left it.
    for (int i = 0; i < StaticBlockDepth(); ++i)
      Emit(kCodeBlockEnd);
    Instr &in = Emit(kCodeReturn, static_cast<std::uint8_t>(vals.size()));
    for (std::size_t i = 0; i < vals.size(); ++i) {
      const Expr &e = *vals[i];
      int n = static_cast<int>(i) + 1;
      if (e.type == VType::kString)
        in.args.push_back(ExprArg(static_cast<std::uint8_t>(31 + n), e));
      else if (e.type == VType::kFloat)
        in.args.push_back(ExprArg(static_cast<std::uint8_t>(15 + n), e));
      else
        in.args.push_back(ExprArg(static_cast<std::uint8_t>(n - 1), e));
    }
  }

  // The whole expression is parsed first and then required to be a plain or indexed variable, so
  // "a+1 = 2" fails as "expected a variable".
  ExprPtr Target(Parser &p) {
    ExprPtr target = p.ParseExpression();
    if (target->kind != Expr::kVar && target->kind != Expr::kIndex)
      Fail(target->line, target->column, "expected a variable");
    return target;
  }

  // Parses target, operator and value, checks them by type and scope, and emits an ASSIGN
  // instruction. Argument 0 is the target as a reference carrying the operator; argument 1 is the
  // value.
  void Assignment(Parser &p) {
    ExprPtr target = Target(p);
    const Token &opt = p.Peek();
    std::uint8_t op = opt.type == Tok::kOp ? AssignOpOf(opt.text) : 0xFF;
    if (op == 0xFF) p.FailHere("expected an assignment operator (= += -= *= /= %= &= |= ^=)");
    Token optok = p.Next();
    ExprPtr value = p.ParseExpression();
    p.ExpectEnd();
    // System and user variables are told apart by number alone. The number boundary is
    // kFirstUserVariable.
    bool sys = target->var.number < kFirstUserVariable;
    if (sys && op != kAssignSet)
      Fail(optok.line, optok.column, "system variables can only be set with '='");
    if (target->type == VType::kString) {
      if (op != kAssignSet && op != kAssignAdd)
        Fail(optok.line, optok.column, "only '=' and '+=' apply to strings");
      if (value->type != VType::kString)
        Fail(value->line, value->column, "a string variable needs a string value");
    } else {
      if (value->type == VType::kString)
        Fail(value->line, value->column, "a number variable needs a number value");
    }
    Instr &in = Emit(kCodeAssign);
    // A bare target is written as a variable reference, not a read. The evaluation mode is forced
    // to integer whatever the target's type.
    Descriptor t = ExprArg(0, *target, true);
    t.eval_type = kEvalInt;
    t.assign_op = op;
    in.args.push_back(std::move(t));
    in.args.push_back(ExprArg(1, *value));
  }

  // Handles "dim TYPE name[size, ...] (= value)". The bracketed expressions here are sizes, not
  // positions. The type must match the variable's declaration, and the instruction code is chosen
  // by type.
  void RuntimeDeclaration(Parser &p) {
    std::uint8_t type = ParseType(p);
    ExprPtr target = Target(p);
    if (target->var.number < kFirstUserVariable)
      Fail(target->line, target->column, "system variables can't be declared");
    std::uint8_t declared = target->type == VType::kFloat    ? kVarFloat
                            : target->type == VType::kString ? kVarString
                                                             : kVarInt;
    if (declared != type) Fail(target->line, target->column, "'dim' must keep the variable's type");
    ExprPtr init;
    if (p.Accept("=")) init = p.ParseExpression();
    p.ExpectEnd();
    std::uint8_t code = type == kVarInt     ? kCodeDeclareInt
                        : type == kVarFloat ? kCodeDeclareFloat
                                            : kCodeDeclareString;
    Instr &in = Emit(code);
    Descriptor d;
    d.id = 0;
    d.eval_type = kEvalInt;
    // Size expressions may use variables but not floats. They are written in the element-access
    // form: open, sizes, close.
    if (target->kind == Expr::kIndex) {
      for (const auto &k : target->kids)
        if (k->type == VType::kFloat) Fail(k->line, k->column, "an array size must be an integer");
      EmitVarOp(&d.code, op::kIndexOpen, target->scope_byte, target->var.number);
      for (const auto &k : target->kids)
        EmitExpr(&d.code, *k);
      EmitOp(&d.code, op::kIndexClose);
    } else {
      EmitVarOp(&d.code, op::kVar, target->scope_byte, target->var.number);
    }
    in.args.push_back(std::move(d));
    if (init) {
      // Without an initial value, argument 1 is an empty string for string variables and 0 for
      // numbers, so the instruction always has two arguments.
      if ((type == kVarString) != (init->type == VType::kString))
        Fail(init->line, init->column,
             type == kVarString ? "a string variable needs a string value"
                                : "a number variable needs a number value");
      in.args.push_back(ExprArg(1, *init));
    } else {
      Descriptor z;
      z.id = 1;
      z.eval_type = kEvalInt;
      if (type == kVarString)
        EmitString(&z.code, "");
      else
        EmitInt(&z.code, 0);
      in.args.push_back(std::move(z));
    }
  }

  // Arguments are "name OP value" or "#id OP value", with optional commas between them.
  // Control-flow command codes are refused, because their own statements patch targets and track
  // blocks.
  void Command(Parser &p) {
    Token ct = p.Next();
    const CommandDef *cmd = FindCommand(ct.text);
    if (!cmd) Fail(ct.line, ct.column, "unknown command or variable '" + ct.text + "'");
    if (cmd->code == kCodeIf || cmd->code == kCodeElse || cmd->code == kCodeLoop ||
        cmd->code == kCodeCall || cmd->code == kCodeGoto || cmd->code == kCodeReturn ||
        cmd->code == kCodeAssign || cmd->code == kCodeBlockEnd || cmd->code == kCodeBlockExit ||
        cmd->code == kCodeLoopEnd || cmd->code == kCodeBreak || cmd->code == kCodeContinue ||
        cmd->code == kCodeLoopBreak || cmd->code == kCodeLoopContinue)
      Fail(ct.line, ct.column, "'" + cmd->name + "' is written with the language's own statement");
    Instr in;
    in.code = static_cast<std::uint8_t>(cmd->code);
    in.line = line_;
    std::set<int> given;
    while (!p.AtEnd()) {
      p.Accept(",");
      if (p.AtEnd()) break;
      const ArgDef *arg_def = nullptr;
      // An id the table does not list is still accepted: a local ArgDef named "#id", with its
      // default kind, stands for it.
      ArgDef numbered;
      const Token &at = p.Peek();
      Token name_tok = at;
      if (p.Accept("#")) {
        const Token &nt = p.Peek();
        if (nt.type != Tok::kInt || nt.ival < 0 || nt.ival > 99)
          p.FailHere("expected an argument id from 0 to 99");
        int id = static_cast<int>(p.Next().ival);
        for (const auto &a : cmd->args)
          if (a.id == id) arg_def = &a;
        if (!arg_def) {
          numbered.id = id;
          numbered.name = "#" + std::to_string(id);
          arg_def = &numbered;
        }
      } else if (at.type == Tok::kIdent) {
        std::string n = Lower(at.text);
        for (const auto &a : cmd->args)
          if (a.name == n) arg_def = &a;
        if (!arg_def)
          Fail(at.line, at.column, "command " + cmd->name + " has no argument '" + at.text + "'");
        p.Next();
      } else {
        p.FailHere("expected an argument name");
      }
      const Token &opt = p.Peek();
      std::uint8_t op = opt.type == Tok::kOp ? AssignOpOf(opt.text) : 0xFF;
      // Commands accept only the first five assignment operators; the bitwise and % forms are
      // refused here.
      if (op == 0xFF || op > kAssignDiv)
        p.FailHere("expected '=', '+=', '-=', '*=' or '/=' after the argument name");
      p.Next();
      // Duplicates are detected by id, so naming an argument and also giving it as "#id" counts as
      // giving it twice.
      if (!given.insert(arg_def->id).second)
        Fail(name_tok.line, name_tok.column, "argument '" + arg_def->name + "' is given twice");
      ExprPtr e = p.ParseExpression();
      Descriptor d;
      // Argument 0 of command code 95 stores the literal's Shift-JIS bytes, with no opcode or
      // delimiter. Its eval_type and id stay 0.
      if (cmd->code == 95 && arg_def->id == 0) {
        // TEXTADD appends the stored bytes as they are: the text is not bytecode.
        if (e->kind != Expr::kString) Fail(e->line, e->column, "TEXTADD takes a string literal");
        d.id = 0;
        d.code.assign(e->sval.begin(), e->sval.end());
      } else if (arg_def->kind == 'S') {
        // A number given for an 'S' argument is wrapped in str(...), so PRINT-like arguments
        // accept 42 as "42".
        if (e->type != VType::kString) {
          // A number given for a text argument is written as its decimal text.
          auto conv = std::make_unique<Expr>();
          conv->kind = Expr::kConvert;
          conv->sval = "s";
          conv->type = VType::kString;
          conv->line = e->line;
          conv->column = e->column;
          conv->kids.push_back(std::move(e));
          e = std::move(conv);
        }
        d = ExprArg(static_cast<std::uint8_t>(arg_def->id), *e);
      } else if (arg_def->kind == 'R') {
        if (e->kind != Expr::kVar && e->kind != Expr::kIndex)
          Fail(e->line, e->column,
               "argument '" + arg_def->name + "' of " + cmd->name + " takes a variable");
        d = ExprArg(static_cast<std::uint8_t>(arg_def->id), *e, true);
        d.eval_type = kEvalInt;
      } else {
        if (e->type == VType::kString)
          Fail(e->line, e->column,
               "argument '" + arg_def->name + "' of " + cmd->name + " takes a number");
        d = ExprArg(static_cast<std::uint8_t>(arg_def->id), *e);
      }
      d.assign_op = op;
      in.args.push_back(std::move(d));
    }
    // The instruction's argument count is written in a single byte by BuildBody.
    if (in.args.size() > 103) Fail(ct.line, ct.column, "more than 103 arguments");
    // This is pushed directly instead of through Emit, so the arguments are complete before the
    // instruction enters instrs.
    s_->instrs.push_back(std::move(in));
  }

  Program *prog_;
  ScriptContext *s_;
  int line_ = 0;
};

// ---- 5. Writers --------------------------------------------------------------------------------

void PutU8(std::vector<std::uint8_t> *o, std::uint64_t v) {
  PutN(o, v, 1);
}
void PutU16(std::vector<std::uint8_t> *o, std::uint64_t v) {
  PutN(o, v, 2);
}
void PutU32(std::vector<std::uint8_t> *o, std::uint64_t v) {
  PutN(o, v, 4);
}
// Strings are NUL-terminated by default. Length-prefixed fields pass nul = false.
void PutText(std::vector<std::uint8_t> *o, const std::string &s, bool nul = true) {
  o->insert(o->end(), s.begin(), s.end());
  if (nul) o->push_back(0);
}
std::vector<std::uint8_t> Header() {
  // Every .zbn file begins with the 4-byte signature followed by the 32-bit format version.
  std::vector<std::uint8_t> o(kZbnSignature, kZbnSignature + 4);
  PutU32(&o, kZbnVersion);
  return o;
}

// Builds four sections. s1 has 4 bytes per instruction: code, argument count, flag, 0. s2 has 12
// bytes per descriptor, in instruction order. s3 is all the bytecode back to back. s4 is each
// instruction's source line. A reader finds an instruction's descriptors by summing the earlier
// counts.
std::vector<std::uint8_t> BuildBody(const ScriptContext &s) {
  std::vector<std::uint8_t> s1, s2, s3, s4;
  for (const Instr &in : s.instrs) {
    s1.push_back(in.code);
    s1.push_back(static_cast<std::uint8_t>(in.args.size()));
    s1.push_back(in.flag);
    s1.push_back(0);
    for (const Descriptor &d : in.args) {
      s2.push_back(d.id);
      s2.push_back(0);
      s2.push_back(d.eval_type);
      s2.push_back(d.assign_op);
      // A target descriptor has no code, so its length slot carries the target instruction index
      // instead.
      PutU32(&s2, d.is_target ? d.target : d.code.size());
      // The offset of this descriptor's bytecode within s3, taken before the code is appended.
      PutU32(&s2, s3.size());
      s3.insert(s3.end(), d.code.begin(), d.code.end());
    }
    PutU32(&s4, static_cast<std::uint32_t>(in.line));
  }
  std::vector<std::uint8_t> o = Header();
  PutU32(&o, s.instrs.size());
  PutU32(&o, s1.size());
  PutU32(&o, s2.size());
  PutU32(&o, s3.size());
  PutU32(&o, s4.size());
  // A zero word follows the section sizes. Each section is then passed through ScrambleSection in
  // place before being appended.
  PutU32(&o, 0);
  for (auto *sec : {&s1, &s2, &s3, &s4}) {
    ScrambleSection(sec->data(), sec->size());
    o.insert(o.end(), sec->begin(), sec->end());
  }
  return o;
}

// Labels are sorted by LabelHash. stable_sort keeps definition order among equal hashes, so output
// is the same from run to run.
std::vector<std::uint8_t> BuildLabels(const std::vector<LabelDef> &defs) {
  std::vector<std::pair<std::uint32_t, const LabelDef *>> sorted;
  for (const auto &l : defs)
    sorted.emplace_back(LabelHash(l.name.data(), l.name.size()), &l);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto &a, auto &b) { return a.first < b.first; });
  std::vector<std::uint8_t> o = Header();
  PutU32(&o, sorted.size());
  // A 256-entry index by the top byte of the hash: entry b is the first label whose top byte is at
  // least b. For top bytes 00, 05, 05: entry 0 is 0, entries 1..5 are 1, and entries 6..255 are 3.
  for (int b = 0; b < 256; ++b) {
    std::size_t i = 0;
    while (i < sorted.size() && (sorted[i].first >> 24) < static_cast<std::uint32_t>(b))
      ++i;
    PutU32(&o, i);
  }
  for (const auto &[hash, l] : sorted) {
    // The name length fits in one byte because LabelNameSjis limits names to 255 bytes.
    PutU8(&o, l->name.size());
    PutText(&o, l->name, false);
    PutU32(&o, hash);
    PutU32(&o, static_cast<std::uint32_t>(l->instruction));
    PutU16(&o, l->script);
    // Block and loop depths fit in one byte each, because CheckDepth keeps them below 63.
    PutU8(&o, l->block_depth);
    PutU8(&o, l->count_depth);
  }
  return o;
}

// Writes one record per variable. All numbers below kFirstUserVariable come first, in numeric
// order, followed by the user declarations in the order they were declared.
std::vector<std::uint8_t> BuildDeclarations(const std::vector<Declaration> &decls) {
  std::vector<std::uint8_t> o = Header();
  std::vector<Declaration> all;
  // The system variables come first, with their types, so the engine can give them storage.
  // Every number below 1000 gets a record type: the listed ones as listed, the rest as
  // integer scalars (they read 0 or an input table entry).
  for (int n = 0; n < kFirstUserVariable; ++n) {
    const SystemVariable *sv = FindSystemVariable(n);
    Declaration d;
    d.scope = kScopeSystem;
    d.owner = 0;
    d.number = n;
    d.type = sv ? sv->type : kVarInt;
    if (sv && sv->dim) d.dims.push_back(sv->dim);
    // System string variables get an empty literal as their initial bytecode, like
    // undeclared-value user strings.
    if (d.type == kVarString) EmitString(&d.scode, "");
    all.push_back(std::move(d));
  }
  all.insert(all.end(), decls.begin(), decls.end());
  // The record count is a 16-bit field. Assemble compares the declaration total with 0xFFFF after
  // this file is built.
  PutU16(&o, all.size());
  for (const auto &d : all) {
    PutU8(&o, d.scope);
    PutU16(&o, d.owner);
    PutU16(&o, d.number);
    PutU8(&o, d.type);
    PutU8(&o, d.dims.size());
    for (auto n : d.dims)
      PutU32(&o, static_cast<std::uint32_t>(n));
    // Integers and floats store an 8-byte value. Strings store a 16-bit length and their bytecode.
    if (d.type == kVarInt) {
      PutN(&o, static_cast<std::uint64_t>(d.ival), 8);
    } else if (d.type == kVarFloat) {
      std::uint64_t bits;
      std::memcpy(&bits, &d.fval, 8);
      PutN(&o, bits, 8);
    } else {
      PutU16(&o, d.scode.size());
      o.insert(o.end(), d.scode.begin(), d.scode.end());
    }
  }
  return o;
}

// Splits on '\n' and drops a '\r' before it. "a\r\nb\n" gives ["a", "b"] because the empty piece
// after the final newline is dropped, and an empty text gives no lines. Index k holds source line
// k+1, blank lines included.
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      std::string l = text.substr(start, i - start);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(std::move(l));
      start = i + 1;
    }
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  // A UTF-8 byte order mark is not part of the first statement.
  if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
  return lines;
}

// Checks only the byte structure: a valid lead pattern followed by the right number of
// continuation bytes. A lone "\xC3" fails with `bad` 0, because the required i + n < size does not
// hold.
bool ValidUtf8(const std::string &s, std::size_t *bad) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80             ? 0
            : (c & 0xE0) == 0xC0 ? 1
            : (c & 0xF0) == 0xE0 ? 2
            : (c & 0xF8) == 0xF0 ? 3
                                 : -1;
    bool ok = n >= 0 && i + n < s.size();
    for (int k = 1; ok && k <= n; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      *bad = i;
      return false;
    }
    i += static_cast<std::size_t>(n) + 1;
  }
  return true;
}

} // namespace

std::string FormatDiagnostic(const Diagnostic &d) {
  std::string out = d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
                    ": error: " + d.message + "\n";
  if (d.line > 0) {
    out += "  " + d.source_line + "\n  ";
    int col = 1;
    for (std::size_t i = 0; i < d.source_line.size() && col < d.column; ++i) {
      unsigned char c = static_cast<unsigned char>(d.source_line[i]);
      if ((c & 0xC0) == 0x80) continue;
      out += d.source_line[i] == '\t' ? '\t' : ' ';
      ++col;
    }
    out += "^\n";
  }
  return out;
}

// Writes each catalogue entry's code and Shift-JIS text, after the count and a zero word.
std::vector<std::uint8_t> BuildCatalogueFile() {
  std::vector<std::uint8_t> o = Header();
  const auto &table = CatalogueTable();
  PutU32(&o, table.size());
  PutU32(&o, 0);
  for (const auto &[code, text] : table) {
    PutU32(&o, static_cast<std::uint32_t>(code));
    PutText(&o, Sjis(text));
  }
  return o;
}

// Arguments are written densely for ids 0 through the last id, and gaps get a numeric "#id" entry.
// The walk steps through c.args in id order, so it expects c.args in ascending id order.
std::vector<std::uint8_t> BuildCommandFile() {
  std::vector<std::uint8_t> o = Header();
  const auto &table = CommandTable();
  PutU32(&o, table.size());
  PutU32(&o, 0);
  for (const auto &c : table) {
    PutText(&o, c.name);
    int count = c.args.empty() ? 0 : c.args.back().id + 1;
    PutU8(&o, count);
    std::size_t k = 0;
    for (int id = 0; id < count; ++id) {
      if (k < c.args.size() && c.args[k].id == id) {
        const ArgDef &a = c.args[k++];
        PutText(&o, a.name);
        // Any kind other than 'S' or 'C', 'R' included, is written as numeric.
        PutU8(&o, a.kind == 'S' ? kArgString : a.kind == 'C' ? kArgCode : kArgNumeric);
        PutU8(&o, a.range_class);
      } else {
        PutText(&o, "#" + std::to_string(id));
        PutU8(&o, kArgNumeric);
        PutU8(&o, 0);
      }
    }
  }
  for (const char *t : CrtErrorTexts())
    PutText(&o, Sjis(t));
  std::vector<std::uint8_t> keys = KeyCodeTable();
  // The 256-entry key table is cut or zero-padded to kKeyCodeTableSize before being appended.
  keys.resize(kKeyCodeTableSize);
  o.insert(o.end(), keys.begin(), keys.end());
  return o;
}

// Assembles every source into the znbin file set. It checks all text as UTF-8, collects
// declarations and config, checks the screen size, compiles the instructions, requires
// SYSTEM_START, and then writes the files. The first error stops the run.
bool Assemble(const std::vector<SourceFile> &sources,
              std::map<std::string, std::vector<std::uint8_t>> *files,
              std::vector<Diagnostic> *errors) {
  // Script numbers are written as 16-bit fields in znl.zbn, which limits how many files there can
  // be.
  if (sources.size() > 0x10000) {
    errors->push_back({"znasm", 0, 0, "more than 65536 script files", ""});
    return false;
  }
  Program prog;
  std::vector<ScriptContext> scripts(sources.size());
  std::vector<std::vector<std::string>> lines(sources.size());
  // Adds the file name and the offending source line when the line number is within the file.
  auto report = [&](std::size_t i, const CompileError &e) {
    Diagnostic d{sources[i].name, e.line, e.column, e.message, ""};
    if (e.line >= 1 && static_cast<std::size_t>(e.line) <= lines[i].size())
      d.source_line = lines[i][e.line - 1];
    errors->push_back(std::move(d));
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    scripts[i].number = static_cast<int>(i);
    scripts[i].source = &sources[i];
    lines[i] = SplitLines(sources[i].text);
    std::size_t bad;
    // Every line of every file is checked before anything is compiled, so the lexer and
    // SjisFromUtf8 only ever see valid UTF-8.
    for (std::size_t l = 0; l < lines[i].size(); ++l)
      if (!ValidUtf8(lines[i][l], &bad)) {
        report(i,
               CompileError{static_cast<int>(l + 1), ColumnOf(lines[i][l], bad), "invalid UTF-8"});
        return false;
      }
  }
  // Declarations first, so every script sees every global whatever the file order.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    try {
      Compiler(&prog, &scripts[i]).CollectDeclarations(lines[i]);
    } catch (const CompileError &e) {
      report(i, e);
      return false;
    }
  }
  // A screen size of 0 stands for the desktop's only on both sides.
  {
    // Returns the configured value, or the given fallback when the key was not set.
    auto given = [&](const char *k, std::int64_t fallback) {
      auto it = prog.config.find(k);
      return it == prog.config.end() ? fallback : it->second;
    };
    const std::int64_t w = given("width", 800), h = given("height", 600);
    // The fallbacks of 800 and 600 are not zero, so a zero side must come from a config statement.
    // config_at therefore has that key, and .at() finds it.
    if ((w == 0) != (h == 0)) {
      const Program::Position at = prog.config_at.at(w == 0 ? "width" : "height");
      report(at.script,
             CompileError{at.line, at.column,
                          "config width=" + std::to_string(w) + " height=" + std::to_string(h) +
                              ": a side of 0 (the desktop's size) needs the other "
                              "side 0 too"});
      return false;
    }
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    try {
      Compiler(&prog, &scripts[i]).CompileLines(lines[i]);
    } catch (const CompileError &e) {
      report(i, e);
      return false;
    }
  }
  // The label name is ASCII, so its Shift-JIS key matches a label written as SYSTEM_START in any
  // script.
  if (!prog.label_index.count("SYSTEM_START")) {
    errors->push_back({sources.empty() ? "znasm" : sources[0].name, 0, 0,
                       "no label SYSTEM_START: the engine starts the task SYSTEM there", ""});
    return false;
  }
  // Every script ends in a transfer of control; a fall off the end is the engine's fatal
  // end-of-script error, which keeps the run safe either way.
  files->clear();
  (*files)["zne.zbn"] = BuildCatalogueFile();
  (*files)["znc.zbn"] = BuildCommandFile();
  {
    std::vector<std::uint8_t> o(kZbnSignature, kZbnSignature + 4);
    PutU32(&o, kZbnVersion);
    // The highest variable number in use. With no declarations, this is kFirstUserVariable - 1.
    PutU32(&o,
           static_cast<std::uint32_t>(std::max(prog.next_variable - 1, kFirstUserVariable - 1)));
    auto game_value = prog.config.find("gamevalue");
    PutU32(&o,
           game_value == prog.config.end() ? 0 : static_cast<std::uint64_t>(game_value->second));
    (*files)["znt.zbn"] = std::move(o);
  }
  {
    std::vector<std::uint8_t> o = Header();
    PutU32(&o, sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      std::string name;
      // A file name that cannot be written in Shift-JIS is listed under a generated "scriptN.zns"
      // name instead.
      if (!SjisFromUtf8(sources[i].name, &name)) name = "script" + std::to_string(i) + ".zns";
      PutU32(&o, i);
      PutU32(&o, name.size());
      PutText(&o, name, false);
      o.insert(o.end(), kScriptListUnusedBytes, 0);
      PutU32(&o, 0);
    }
    (*files)["znt_list.zbn"] = std::move(o);
  }
  {
    std::vector<std::uint8_t> o = Header();
    // zncfg.zbn starts as a 76-byte block: the header, then zeros. The config values go at their
    // offsets, and the title follows the block.
    o.resize(76, 0);
    for (const auto &c : kConfigKeys) {
      auto it = prog.config.find(c.name);
      std::uint64_t v =
          static_cast<std::uint64_t>(it == prog.config.end() ? c.fallback : it->second);
      for (int k = 0; k < 4; ++k)
        o[c.offset + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    // Extension orders: .png .bmp .jpg .gif .psb, then .ogg .wav.
    const std::uint8_t images[5] = {1, 2, 3, 4, 5};
    // The five image extension order bytes go at offsets 28..32, and the two sound bytes at 36 and
    // 37.
    std::memcpy(&o[28], images, 5);
    o[36] = 1;
    o[37] = 2;
    // The title is stored with a 16-bit length and no NUL.
    PutU16(&o, prog.title.size());
    PutText(&o, prog.title, false);
    (*files)["zncfg.zbn"] = std::move(o);
  }
  (*files)["znv.zbn"] = BuildDeclarations(prog.declarations);
  if (prog.declarations.size() + kFirstUserVariable > 0xFFFF) {
    errors->push_back({sources[0].name, 0, 0, "more than 65535 variable declarations", ""});
    return false;
  }
  (*files)["znl.zbn"] = BuildLabels(prog.labels);
  for (const auto &s : scripts) {
    char name[32];
    // One body file per script, named by its number: script 3 is written as "znt00003.zbn".
    std::snprintf(name, sizeof name, "znt%05d.zbn", s.number);
    (*files)[name] = BuildBody(s);
  }
  return true;
}

// Lists the sorted system variable table as a Markdown table. Arrays show their element count, and
// other variables show "scalar".
std::string SystemVariableMarkdown() {
  std::string out = "| Number | Name | Type | Elements |\n|---|---|---|---|\n";
  for (const auto &s : SystemVariables()) {
    out += "| " + std::to_string(s.number) + " | `$" + s.name + "` | " +
           (s.type == kVarInt     ? "int"
            : s.type == kVarFloat ? "float"
                                  : "string") +
           " | " + (s.dim ? std::to_string(s.dim) : std::string("scalar")) + " |\n";
  }
  return out;
}

// Lists every command with its code and its arguments as id, name and kind, adding a range class
// where one is set.
std::string CommandTableMarkdown() {
  std::string out = "| Code | Command | Arguments (id name kind) |\n|---|---|---|\n";
  for (const auto &c : CommandTable()) {
    std::string args;
    for (const auto &a : c.args) {
      if (!args.empty()) args += ", ";
      args += std::to_string(a.id) + " `" + a.name + "` " +
              (a.kind == 'S'   ? "string"
               : a.kind == 'C' ? "code"
               : a.kind == 'R' ? "variable"
                               : "number");
      if (a.range_class) args += " (range class " + std::to_string(a.range_class) + ")";
    }
    out += "| " + std::to_string(c.code) + " | `" + c.name + "` | " +
           (args.empty() ? "none" : args) + " |\n";
  }
  return out;
}

} // namespace zn::znasm
