// Running the project's programs (build/bin) from tests, as a shell user would.
#pragma once
#include "support/test_engine.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zn::test {

struct ToolRun {
  int status = -1;    // exit status, -1 when the program did not exit normally
  std::string output; // standard output (and standard error when it has no file of its own)
};

// `s` as one word for the shell.
inline std::string ShellQuote(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `line` through the shell and collects its standard output and exit status.
inline ToolRun RunCommandLine(const std::string &line) {
  ToolRun r;
  FILE *p = popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs `program` from the build's bin folder with `args`. Standard error goes to `err_file`
// when one is named, else into `output` with standard output.
inline ToolRun RunTool(const std::string &program, const std::vector<std::string> &args,
                       const std::string &err_file = "") {
  std::string cmd = ShellQuote(BinDir() + "/" + program);
  for (const auto &a : args)
    cmd += " " + ShellQuote(a);
  cmd += err_file.empty() ? std::string(" 2>&1") : " 2>" + ShellQuote(err_file);
  return RunCommandLine(cmd);
}

// Runs a shell command line as written; its standard error joins the output.
inline ToolRun RunShell(const std::string &cmd) {
  return RunCommandLine(cmd + " 2>&1");
}

} // namespace zn::test
