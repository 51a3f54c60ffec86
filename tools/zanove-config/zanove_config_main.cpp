// zanove-config: shows and changes the player's engine settings (zncfg.dat) and save folder
// (znsfs.dat) of a game, by the names docs/settings.md gives them. Files are replaced
// atomically, so a settings file is never left half written.
//
// Exit status: 0 success, 1 a file can't be read or written, 2 bad usage.
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/safe_write.h"
#include "resource/config.h"
#include "system/registry_store.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zn;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zanove-config [--game DIR] [--show | --set NAME=VALUE... | --reset]\n"
    "\n"
    "Shows or changes the engine settings of the game in DIR (default: the current folder):\n"
    "zncfg.dat and znsfs.dat, 32 words each.\n"
    "\n"
    "  --show              print every setting as NAME=VALUE (the default action)\n"
    "  --set NAME=VALUE    change a setting; may be given several times. Values are checked\n"
    "                      against their ranges; the other words of the file are kept.\n"
    "  --reset             write both files with the engine's defaults\n"
    "  --list              print the settings with their ranges and meanings\n"
    "  --game DIR          the game folder holding the settings files\n"
    "  --help, --version\n"
    "\n"
    "A missing file shows the engine's defaults. A damaged (short) file is read as the engine\n"
    "reads it: missing words count as 0. Settings: see --list or docs/settings.md.\n"
    "Exit status: 0 success, 1 a file can't be read or written, 2 bad usage.\n";

// Prints the reason and a pointer to --help on stderr, then returns the usage exit code so callers
// can write `return Usage(...)` directly.
int Usage(const std::string &why) {
  std::fprintf(stderr, "zanove-config: %s\n(see zanove-config --help)\n", why.c_str());
  return kExitUsage;
}

// Same pattern as Usage, without the --help hint, returning the file-error exit code.
int Fail(const std::string &why) {
  std::fprintf(stderr, "zanove-config: %s\n", why.c_str());
  return kExitFail;
}

// The 32 words of one settings file as the engine would read them.
struct SettingsFile {
  // The bare file name, later compared with strcmp against each SettingsWord::file and passed to
  // DefaultSettingsWords, so it must be the same constant the settings table uses.
  const char *name;
  // The resolved path; WriteSettingsFile writes back to it, so an existing file keeps its own name
  // and case.
  std::string path;
  // Stays false when nothing was on disk and the words hold defaults; Show prints a note for such
  // a file.
  bool exists = false;
  std::uint32_t words[kSettingsWordCount] = {};
};

// Sets out->name first, then takes one of three cases: a regular file is read, another kind of
// entry at the path is an error, and no entry at all gives the defaults. On false, *error holds
// the reason and *out may be partly filled.
bool Load(const std::string &folder, const char *name, SettingsFile *out, std::string *error) {
  out->name = name;
  // An existing file is found whatever the case of its name, as the engine finds it.
  if (!ResolveWritePath(folder, name, &out->path, error)) return false;
  std::vector<std::uint8_t> bytes;
  if (IsRegularFile(out->path)) {
    if (!ReadWholeFile(out->path, &bytes)) {
      *error = "cannot read " + out->path + ": " + std::strerror(errno);
      return false;
    }
    out->exists = true;
    // The size warning goes to stderr, so the stdout of --show stays NAME=VALUE lines.
    if (bytes.size() != kSettingsFileBytes) {
      std::fprintf(stderr,
                   "zanove-config: %s has %zu bytes, not %zu: read as far as it goes, the "
                   "missing words as 0\n",
                   out->path.c_str(), bytes.size(), kSettingsFileBytes);
    }
    // The real byte count is passed, so a short file fills only the words it has; the rest keep
    // the zeros from the member initialiser.
    ReadSettingsWords(bytes.data(), bytes.size(), out->words);
  } else if (access(out->path.c_str(), F_OK) == 0) {
    *error = out->path + " is not a file";
    // For example, a folder with the settings file's name: access sees an entry, but it can't be
    // read as settings.
    return false;
  } else {
    DefaultSettingsWords(name, out->words);
  }
  return true;
}

// Where the engine keeps this game's saves and registry values, as it works them out at
// start-up. Outside the game folder both are named after the folder's last name only, so every
// game in a folder of that name shares them: players should know before they pick a mode.
void ShowWhereSavesGo(const std::string &folder, std::uint32_t mode) {
  // An Engine is built only to fill its core folders the way start-up does, so SaveFolderFor and
  // UserRegistryPath give the paths the game will use.
  Engine e;
  char real[PATH_MAX];
  // realpath turns "." or a relative path into the absolute folder, so the last name is the real
  // one; if it fails, the text given is used as it stands.
  e.core.game_folder = realpath(folder.c_str(), real) ? real : folder;
  e.core.app_data_folder = UserDataFolder();
  e.core.documents_folder = UserDocumentsFolder();
  // For "/home/p/games/Foo" the name is "Foo"; with no '/', rfind gives npos and npos + 1 wraps to
  // 0, so the whole string is kept.
  const std::string name = e.core.game_folder.substr(e.core.game_folder.rfind('/') + 1);
  if (mode > 3) mode = 0; // the engine keeps its default
  if (mode == 0) {
    std::printf("# saves: %s/save/ (inside this game's folder, its own)\n",
                e.core.game_folder.c_str());
  } else {
    std::printf("# saves: %s (shared by every game in a folder named \"%s\")\n",
                SaveFolderFor(e, static_cast<int>(mode)).c_str(), name.c_str());
  }
  std::printf("# registry values: %s (shared by every game in a folder named \"%s\")\n",
              UserRegistryPath(e.core.game_folder).c_str(), name.c_str());
}

// For each file in turn, walks the whole settings table and prints only the words that belong to
// that file. An out-of-range value is printed with its fallback, and the save-folder line is
// followed by the paths it leads to.
void Show(const std::vector<SettingsFile *> &files, const std::string &folder) {
  std::size_t count = 0;
  const SettingsWord *all = SettingsWords(&count);
  for (SettingsFile *f : files) {
    if (!f->exists) std::printf("# %s: no file, the engine's defaults\n", f->name);
    for (std::size_t i = 0; i < count; ++i) {
      const SettingsWord &w = all[i];
      if (std::strcmp(w.file, f->name) != 0) continue;
      std::uint32_t v = f->words[w.word];
      // With a range of 0..3, a stored 7 prints "=7  # not 0..3" with the fallback the engine uses
      // instead.
      if (v < w.min || v > w.max)
        std::printf("%s=%u  # not %u..%u: the engine keeps its default (%u)\n", w.name, v, w.min,
                    w.max, w.fallback);
      else
        std::printf("%s=%u\n", w.name, v);
      if (std::strcmp(w.name, "save-folder") == 0) ShowWhereSavesGo(folder, v);
    }
  }
}

// Needs no game folder, which is why main runs it before checking that the folder exists.
void List() {
  std::size_t count = 0;
  const SettingsWord *all = SettingsWords(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const SettingsWord &w = all[i];
    std::printf("%-28s %s word %-2d %u..%u (default %u): %s\n", w.name, w.file, w.word, w.min,
                w.max, w.fallback, w.meaning);
  }
}

// NAME=VALUE with VALUE a decimal number inside the setting's range.
int ParseAssignment(const std::string &text, const SettingsWord **setting, std::uint32_t *value) {
  // Returns an exit code rather than a bool: kExitOk on success, or the usage code after printing
  // the reason.
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) return Usage("--set needs NAME=VALUE, not '" + text + "'");
  // The split is at the first '=', so "a=b=c" leaves "b=c" as the value, and the digit check
  // rejects it.
  std::string name = text.substr(0, eq), digits = text.substr(eq + 1);
  *setting = FindSettingsWord(name);
  if (!*setting) return Usage("unknown setting '" + name + "' (see --list)");
  const SettingsWord &w = **setting;
  // Only plain digits are accepted, so "", "-1" and "+1" are refused. The cap of 10 digits keeps
  // strtoull from overflowing, though 4294967296 still gets through this test and is stopped by
  // the range check.
  bool numeric = !digits.empty() && digits.size() <= 10 &&
                 digits.find_first_not_of("0123456789") == std::string::npos;
  unsigned long long v = numeric ? std::strtoull(digits.c_str(), nullptr, 10) : 0;
  if (!numeric || v < w.min || v > w.max) {
    return Usage(name + " takes " + std::to_string(w.min) + ".." + std::to_string(w.max) +
                 ", not '" + digits + "'");
  }
  *value = static_cast<std::uint32_t>(v);
  return kExitOk;
}

} // namespace

// Parses every argument first, then validates every assignment, then loads both files. --show
// prints, while --reset and --set change the words in memory and write back only the files they
// touched.
int main(int argc, char **argv) {
  std::string folder = ".";
  enum class Action { kShow, kSet, kReset, kList } action = Action::kShow;
  bool action_given = false;
  std::vector<std::string> assignments;
  // The same action may be repeated, which is what lets --set appear several times, but mixing two
  // different actions, as in --show --reset, is a usage error.
  auto take = [&](Action a, const char *option) {
    if (action_given && action != a)
      return Usage(std::string(option) + " does not go with another action");
    action = a;
    action_given = true;
    return kExitOk;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int rc = kExitOk;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (a == "--version") {
      std::printf("zanove-config %s\n", ZN_VERSION);
      return kExitOk;
    } else if (a == "/zncfg") {
      // The engine's own switch, passed on when `zanove /zncfg` starts this tool.
    } else if (a == "--game") {
      if (i + 1 >= argc) return Usage("--game needs a folder");
      // A later --game replaces an earlier one.
      folder = argv[++i];
    } else if (a == "--show") {
      rc = take(Action::kShow, "--show");
    } else if (a == "--list") {
      rc = take(Action::kList, "--list");
    } else if (a == "--reset") {
      rc = take(Action::kReset, "--reset");
    } else if (a == "--set") {
      if (i + 1 >= argc) return Usage("--set needs NAME=VALUE");
      rc = take(Action::kSet, "--set");
      assignments.push_back(argv[++i]);
    } else {
      return Usage("unknown argument '" + a + "'");
    }
    if (rc != kExitOk) return rc;
  }
  // --list is answered before the folder check, so it works anywhere.
  if (action == Action::kList) {
    List();
    return kExitOk;
  }
  if (!IsDirectory(folder)) return Fail("no folder " + folder);

  // Check every assignment before touching a file: a bad one changes nothing.
  std::vector<std::pair<const SettingsWord *, std::uint32_t>> changes;
  for (const std::string &text : assignments) {
    const SettingsWord *w = nullptr;
    std::uint32_t v = 0;
    if (int rc = ParseAssignment(text, &w, &v)) return rc;
    changes.emplace_back(w, v);
  }

  SettingsFile engine_file, save_file;
  std::string error;
  // The || stops at the first failure, so error describes the file that failed. Both files are
  // loaded whatever the action, so the full state exists before anything is written.
  if (!Load(folder, kEngineSettingsFile, &engine_file, &error) ||
      !Load(folder, kSaveFolderFile, &save_file, &error))
    return Fail(error);
  std::vector<SettingsFile *> files = {&engine_file, &save_file};

  if (action == Action::kShow) {
    Show(files, folder);
    return kExitOk;
  }
  // operator[] inserts false for a file never touched, so the write loop can index every file.
  std::map<SettingsFile *, bool> touched;
  if (action == Action::kReset) {
    for (SettingsFile *f : files) {
      DefaultSettingsWords(f->name, f->words);
      touched[f] = true;
    }
  }
  for (const auto &[w, v] : changes) {
    // Any setting whose file isn't the engine file is sent to the save-folder file.
    SettingsFile *f = std::strcmp(w->file, kEngineSettingsFile) == 0 ? &engine_file : &save_file;
    // Two assignments to the same setting apply in order, so the last one wins.
    f->words[w->word] = v;
    touched[f] = true;
  }
  // The engine file is written first. If it fails, the save file is left alone; if the save file
  // fails, the engine file has already been replaced.
  for (SettingsFile *f : files) {
    if (!touched[f]) continue;
    if (!WriteSettingsFile(f->path, f->words, &error)) return Fail(error);
  }
  return kExitOk;
}
