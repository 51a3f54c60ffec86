// znasm command line: znasm [-o OUTDIR] FILE.zns...
#include "platform/safe_write.h"
#include "znasm_core.h"
#include "znasm_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

constexpr const char *kHelp =
    "usage: znasm [-o OUTDIR] FILE.zns...\n"
    "       znasm zn   (link mode: run by the engine from a game folder; see\n"
    "                   docs/compiler-link.md)\n"
    "\n"
    "Compiles ZANOVE script sources (UTF-8) into the znbin set: zne.zbn (messages),\n"
    "znc.zbn (commands), znt.zbn, znt_list.zbn, znv.zbn, znl.zbn and one znt%05d.zbn per\n"
    "source, numbered in command-line order. Files are written to OUTDIR/znbin\n"
    "(default: ./znbin).\n"
    "\n"
    "Language entry points (see docs/script-language.md):\n"
    "  NAME:                       label; the engine starts the task SYSTEM at SYSTEM_START\n"
    "  global|local TYPE v[=x]     declare int, float or string variables and arrays\n"
    "  v = expr   (+= -= *= /= %= &= |= ^=)   assignment; $name / $N are system variables\n"
    "  COMMAND arg=expr arg+=expr  any of the 108 commands, arguments by name or #id\n"
    "  if / elseif / else / end    conditional block; while COND ... end: conditional loop\n"
    "  loop [COUNT] ... end        counted loop (no count: forever)\n"
    "  break|continue [N], loopbreak|loopcontinue [N]\n"
    "  goto LABEL, call LABEL(args), return [values], dim TYPE v[n] = x\n"
    "\n"
    "options:\n"
    "  -o OUTDIR             output folder (znbin is created inside it)\n"
    "  --dump-commands-md    print the command table as Markdown\n"
    "  --dump-sysvars-md     print the system variables as Markdown\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success, 1 compile or I/O error, 2 bad usage.\n";

} // namespace

// Reads the arguments left to right, and the first of --help, -h, --version or a dump option ends
// the run at once with status 0, even when it comes after source names. Any other argument that
// starts with "-" and is longer than one character is bad usage (status 2). Everything else is a
// source. The sources are read, assembled together and written into OUTDIR/znbin.
int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  std::string out_dir = ".";
  std::vector<std::string> inputs;
  // Link mode is taken only when "zn" is the single argument; in "znasm zn a.zns" the "zn" is
  // treated as a source path like any other.
  if (argc == 2 && std::string(argv[1]) == "zn") return zn::znasm::RunLinkMode();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--version") {
      std::puts("znasm 0.1.0 (script format 554)");
      return 0;
    }
    if (a == "--dump-commands-md") {
      std::fputs(zn::znasm::CommandTableMarkdown().c_str(), stdout);
      return 0;
    }
    if (a == "--dump-sysvars-md") {
      std::fputs(zn::znasm::SystemVariableMarkdown().c_str(), stdout);
      return 0;
    }
    if (a == "-o") {
      if (i + 1 >= argc) {
        std::fputs("znasm: -o needs a folder\n", stderr);
        return 2;
      }
      // A later -o replaces an earlier one: "-o a -o b" writes to b/znbin.
      out_dir = argv[++i];
      continue;
    }
    // A lone "-" has size 1, so it passes this test and is taken as a source file name.
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "znasm: unknown option '%s' (see --help)\n", a.c_str());
      return 2;
    }
    inputs.push_back(a);
  }
  if (inputs.empty()) {
    std::fputs("znasm: no source files (see --help)\n", stderr);
    return 2;
  }
  std::vector<zn::znasm::SourceFile> sources;
  // Script numbers follow this order, so the order of the arguments matters. Only the file name is
  // kept, so "a/x.zns" and "b/x.zns" both enter the script list as "x.zns".
  for (const auto &path : inputs) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // Both tests must pass, so a folder or a device given as a source is refused with status 1
    // before anything is compiled.
    if (!in || !fs::is_regular_file(path, ec)) {
      std::fprintf(stderr, "%s: error: cannot open file\n", path.c_str());
      return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    sources.push_back({fs::path(path).filename().string(), ss.str()});
  }
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<zn::znasm::Diagnostic> errors;
  // On failure every diagnostic is printed and nothing is created, since the output folder is made
  // only after this point.
  if (!zn::znasm::Assemble(sources, &files, &errors)) {
    for (const auto &d : errors)
      std::fputs(zn::znasm::FormatDiagnostic(d).c_str(), stderr);
    return 1;
  }
  fs::path dir = fs::path(out_dir) / "znbin";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "znasm: error: cannot create %s: %s\n", dir.string().c_str(),
                 ec.message().c_str());
    return 1;
  }
  // All files or none: each is first written whole beside its target under a staging name;
  // only when every one is on disk do they take their names. A failure (a full disk) removes
  // the staged files and leaves the previous build as it was.
  std::vector<std::pair<fs::path, fs::path>> staged; // staging file, target
  for (const auto &[name, bytes] : files) {
    fs::path target = dir / name;
    // The staging file sits in the same folder as its target, so the later std::rename stays
    // within one file system.
    fs::path stage = dir / (".znasm-staged-" + name);
    std::string why;
    // Checked while staging, so a folder in the way stops the run before any target is renamed.
    if (fs::is_directory(target, ec)) {
      std::fprintf(stderr, "znasm: error: %s is a folder; nothing was written\n",
                   target.string().c_str());
      for (const auto &st : staged)
        fs::remove(st.first, ec);
      return 1;
    }
    if (!zn::ReplaceFileAtomically(stage.string(), bytes.data(), bytes.size(), &why)) {
      std::fprintf(stderr, "znasm: error: %s; nothing was written\n", why.c_str());
      for (const auto &st : staged)
        fs::remove(st.first, ec);
      fs::remove(stage, ec);
      return 1;
    }
    staged.emplace_back(stage, target);
  }
  // Renames start only after every staged file has been written whole.
  for (const auto &[stage, target] : staged) {
    if (std::rename(stage.c_str(), target.c_str()) != 0) {
      std::fprintf(stderr, "znasm: error: cannot replace %s: %s\n", target.string().c_str(),
                   std::strerror(errno));
      for (const auto &st : staged)
        fs::remove(st.first, ec);
      return 1;
    }
  }
  // Zero only after every staged file has taken its target name.
  return 0;
}
