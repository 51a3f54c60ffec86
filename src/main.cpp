// The `zanove` executable: parses its options and runs the engine.
#include "app/process.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "resource/appended_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char kUsage[] =
    "usage: zanove [options] [--] [arguments for the scripts]\n"
    "\n"
    "Runs a ZANOVE game: compiled scripts under znbin/, pictures, sounds and movies, loose or in\n"
    ".zpf pack archives.\n"
    "\n"
    "options:\n"
    "  --game DIR          the game folder (default: the executable's folder for a\n"
    "                      single-file game, else the current folder)\n"
    "  --headless          no window and no speaker (tests, CI)\n"
    "  --virtual-time      deterministic clock that moves only when the engine sleeps (headless)\n"
    "  --frames N          quit after N frame steps\n"
    "  --timeout SECONDS   end the run after this much real time, naming the task, script and\n"
    "                      line it was running (exit status 3)\n"
    "  --dump-frame FILE   write the main window's last frame as PNG on exit;\n"
    "                      with %d in FILE, every frame, numbered (headless)\n"
    "  --input FILE        scripted input events (headless; see docs/headless.md)\n"
    "  --answer ANSWER     yes|no|cancel|ok: the answer to every message box (headless)\n"
    "  --answers FILE      one answer per dialog in order, one a line; the last repeats\n"
    "                      (headless; see docs/headless.md)\n"
    "  --journal FILE      one line per window, message box or cursor change a player\n"
    "                      would see on the desktop (see docs/headless.md)\n"
    "  --audio-out FILE    the whole sound mix as a 48 kHz stereo WAV file (headless)\n"
    "  --font-dir DIR      take font faces from DIR only (repeatable; default: the game's\n"
    "                      fonts/ folder, then the system's fonts)\n"
    "  --kernels KIND      pixel kernels: auto (default: the best this processor runs\n"
    "                      identically), plain, sse2 or avx2\n"
    "  --version           print the version and exit\n"
    "  --help              print this help and exit\n"
    "\n"
    "The first script argument keeps its meaning: /zncfg starts the settings tool, /info shows\n"
    "the licence notices. Exit status: 0 after a normal end, 1 when start-up failed or the run\n"
    "ended on a fatal error or a requested output could not be written, 2 for bad options, 3 when\n"
    "--timeout ended the run.\n";

int BadOption(const char *msg, const char *arg) {
  // Prints the message with the optional argument appended, as in "unknown option --foo", and
  // returns 2, the status for bad options.
  std::fprintf(stderr, "zanove: %s%s\nTry 'zanove --help'.\n", msg, arg ? arg : "");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  zn::Engine engine;
  zn::EngineOptions &o = engine.options;
  std::vector<std::string> script_args;
  // o.argv keeps every argument as given, options included, before any of them is parsed.
  for (int i = 1; i < argc; ++i)
    o.argv.push_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and advances i past it, so the loop does not
    // see it again. Returns null when the option is last; the name parameter is unused.
    auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "--") {
      // After --, every argument goes to the scripts, even one that starts with --.
      for (++i; i < argc; ++i)
        script_args.push_back(argv[i]);
      break;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      // --help and --version end the run before any later option is checked.
      return 0;
    } else if (a == "--version") {
      std::printf("zanove %s\n", ZN_VERSION);
      return 0;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--virtual-time") {
      o.platform.virtual_time = true;
    } else if (a == "--game") {
      const char *v = value("--game");
      if (!v) return BadOption("--game needs a folder", nullptr);
      o.game_folder = v;
    } else if (a == "--frames") {
      const char *v = value("--frames");
      char *end = nullptr;
      // The value must be a base-10 integer with nothing after it. *end rejects trailing text such
      // as "12x", and a negative count is refused.
      long long n = v ? std::strtoll(v, &end, 10) : -1;
      if (!v || *end || n < 0) return BadOption("--frames needs a count of 0 or more", nullptr);
      o.frames = n;
    } else if (a == "--timeout") {
      const char *v = value("--timeout");
      char *end = nullptr;
      double t = v ? std::strtod(v, &end) : -1;
      // !(t > 0) also rejects NaN, which fails every comparison; t > 1e7 refuses inf and very long
      // timeouts.
      if (!v || *end || !(t > 0) || t > 1e7)
        return BadOption("--timeout needs a number of seconds above 0", nullptr);
      o.timeout_seconds = t;
    } else if (a == "--dump-frame") {
      const char *v = value("--dump-frame");
      if (!v) return BadOption("--dump-frame needs a file name", nullptr);
      o.platform.dump_frame = v;
    } else if (a == "--input") {
      const char *v = value("--input");
      if (!v) return BadOption("--input needs a file name", nullptr);
      o.platform.input_file = v;
    } else if (a == "--answer") {
      const char *v = value("--answer");
      // strcmp returns 0 on a match, so the condition holds only when the value matches none of
      // the four answers.
      if (!v || (std::strcmp(v, "yes") && std::strcmp(v, "no") && std::strcmp(v, "cancel") &&
                 std::strcmp(v, "ok")))
        return BadOption("--answer must be yes, no, cancel or ok", nullptr);
      o.platform.answer = v;
    } else if (a == "--answers") {
      const char *v = value("--answers");
      if (!v) return BadOption("--answers needs a file name", nullptr);
      o.platform.answers_file = v;
    } else if (a == "--journal") {
      const char *v = value("--journal");
      if (!v) return BadOption("--journal needs a file name", nullptr);
      o.platform.journal_file = v;
    } else if (a == "--audio-out") {
      const char *v = value("--audio-out");
      if (!v) return BadOption("--audio-out needs a file name", nullptr);
      o.platform.audio_out = v;
    } else if (a == "--font-dir") {
      const char *v = value("--font-dir");
      if (!v) return BadOption("--font-dir needs a folder", nullptr);
      // Made absolute now, relative to the current folder, because the engine later works in the
      // game folder. Each occurrence of the option adds one more folder.
      o.font_dirs.push_back(std::filesystem::absolute(v).string());
    } else if (a == "--kernels") {
      const char *v = value("--kernels");
      // A missing value becomes an empty string, which fails the check below and gets the same
      // message.
      std::string k = v ? v : "";
      if (k != "auto" && k != "plain" && k != "sse2" && k != "avx2")
        return BadOption("--kernels must be auto, plain, sse2 or avx2", nullptr);
      o.kernels = k;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return BadOption("unknown option ", a.c_str());
    } else {
      script_args.push_back(a);
    }
  }
  // A single-file game carries its data: its folder is the executable's.
  if (o.game_folder.empty() && zn::ExecutableCarriesGame()) {
    std::string exe = zn::ExecutablePath();
    // The folder is the path up to the last '/', so /opt/game/zanove gives /opt/game; an explicit
    // --game takes precedence.
    o.game_folder = exe.substr(0, exe.rfind('/'));
  }
  // The engine works in the game folder: files named on the command line are taken relative
  // to where the command was given.
  for (std::string *path :
       {&o.platform.input_file, &o.platform.dump_frame, &o.platform.answers_file,
        &o.platform.journal_file, &o.platform.audio_out}) {
    // An empty path means that output or input was not requested, so it stays empty. A %d pattern
    // in the dump-frame name is kept as it is.
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
  // Only the first nine script arguments are kept; with twelve, the last three are dropped.
  if (script_args.size() > 9) script_args.resize(9);
  for (std::size_t i = 0; i < script_args.size(); ++i)
    engine.core.args[i] = script_args[i];
  // Checked after the whole command line is read, so option order does not matter. --dump-frame
  // and --journal are not part of this check.
  if (!o.headless && (o.platform.virtual_time || !o.platform.input_file.empty() ||
                      !o.platform.answers_file.empty() || !o.platform.audio_out.empty()))
    return BadOption("--virtual-time, --input, --answers and --audio-out need --headless", nullptr);
  // The platform is chosen by name from --headless and receives the collected platform options.
  engine.platform = zn::CreatePlatform(o.headless ? "headless" : "sdl", o.platform);
  int status = zn::RunEngine(engine);
  // A run whose requested output could not be written did not do what it was asked.
  if (engine.platform && !engine.platform->FinishOutputs() && status == 0) status = 1;
  return status;
}
