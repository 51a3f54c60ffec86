// znpack: makes and inspects .zpf pack archives and single-file games.
//
// Exit status: 0 success, 1 failure (including a member damaged beyond repair), 2 bad usage.
#include "graphics/image_check.h"
#include "graphics/image_decode.h"
#include "graphics/image_zcg.h"
#include "persist/compression.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/safe_write.h"
#include "platform/text.h"
#include "resource/appended_data.h"
#include "resource/name_utils.h"
#include "resource/pack_archive.h"
#include "resource/pack_format.h"
#include "resource/pack_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace zn;

namespace {

// Statuses returned by each Cmd function and passed straight out of main.
constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

// Shown for --help or -h given as the command, or for --help anywhere after it.
const char *kUsage =
    "usage: znpack COMMAND ...\n"
    "\n"
    "  create OUT.zpf DIR [--repair] [--level N] [--zcg stored|zlib|plugin]\n"
    "        pack every file below DIR; names are relative, lower case, with backslashes.\n"
    "        .png .jpg .ogg .zcg are stored, other files zlib-compressed (level N, 0-9,\n"
    "        default 6; 0 stores all). --repair adds repair data to each member.\n"
    "        --zcg converts .png and .bmp pictures into .zcg members (method stored, zlib or\n"
    "        plugin) kept under the picture's name, so scripts name them as before.\n"
    "  list ARCHIVE            name, size, stored size and method of each member\n"
    "  extract ARCHIVE DIR [NAME...]\n"
    "                          write the members (or the named ones) below DIR\n"
    "  verify ARCHIVE          check every member; exit 1 when one is damaged beyond repair\n"
    "                          or is a picture or sound without its type code\n"
    "  repair-types ARCHIVE    give members without a type code (written by earlier znpack\n"
    "                          versions) the code of their extension, in place\n"
    "  add-update GAME_DIR DIR [--slot N] [--repair] [--level N]\n"
    "                          pack DIR as GAME_DIR/updateN.zpf (lowest free N, or N)\n"
    "  bundle ENGINE OUT DIR-or-ZPF [--plugin FILE | --no-plugin]\n"
    "                          make a single-file game: the engine with the archive appended,\n"
    "                          carrying the block-compressor plug-in (libzuvuz.so beside ENGINE\n"
    "                          or znpack, or FILE), so that OUT alone is the whole game\n"
    "\n"
    "Folders are packed without the folder links in them (each one skipped is named), and a\n"
    "file that is itself a pack archive is refused: the engine never reads a pack in a pack.\n"
    "ARCHIVE may also be a single-file game. Options: --help, --version.\n"
    "Exit status: 0 success, 1 failure or damaged member, 2 bad usage.\n";

// A bad command line: a message pointing to --help, and status 2.
int Usage(const std::string &why) {
  std::fprintf(stderr, "znpack: %s\n(see znpack --help)\n", why.c_str());
  return kExitUsage;
}

// A failure while working: the message only, and status 1.
int Fail(const std::string &why) {
  std::fprintf(stderr, "znpack: %s\n", why.c_str());
  return kExitFail;
}

// Names from an archive as they may be shown on a terminal: control characters escaped, so a
// crafted name can't move the cursor, clear the screen or retitle the window.
std::string Printable(const std::string &name) {
  // Bytes below 0x20, and 0x7F, become a four-character escape, so ESC (0x1B) prints as \x1b.
  // Bytes from 0x80 up pass unchanged, so multibyte text keeps its characters.
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// create, add-update and bundle share this one parser, so each of them accepts every option here.
// create refuses --slot, and bundle refuses --plugin together with --no-plugin.
struct PackOptions {
  bool repair = false;
  // The range 0 to 9 is enforced in ParseOptions.
  int level = 6;
  // 0 means no --slot was given, and add-update then picks the lowest free number; --slot itself
  // takes only 1 to 9.
  int slot = 0;
  // -1 leaves pictures as they are; WriteFromFolder converts only when this is 0 or more.
  int zcg = -1;           // --zcg: convert PNG and BMP pictures to .zcg members with this method
  std::string plugin;     // bundle --plugin FILE
  bool no_plugin = false; // bundle --no-plugin
};

// Splits options from positional arguments. False on a bad option.
bool ParseOptions(const std::vector<std::string> &args, std::vector<std::string> *pos,
                  PackOptions *o, bool allow_pack_options, std::string *why) {
  // With allow_pack_options false, every option counts as unknown; main passes false for list,
  // extract, verify and repair-types.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (allow_pack_options && a == "--repair") {
      o->repair = true;
    } else if (allow_pack_options && (a == "--level" || a == "--slot")) {
      // The value must follow the option, so "--level" as the last argument fails.
      if (i + 1 >= args.size()) {
        *why = a + " needs a number";
        return false;
      }
      const std::string &v = args[++i];
      char *end = nullptr;
      // strtol parses base 10 and skips leading spaces; the empty and trailing-character checks
      // below catch "" and "5x".
      long n = std::strtol(v.c_str(), &end, 10);
      bool level = a == "--level";
      // --level takes 0 to 9 and --slot takes 1 to 9; "--slot 0" is refused, though 0 is the
      // internal no-slot value.
      if (v.empty() || *end || n < (level ? 0 : 1) || n > 9) {
        *why = a + (level ? " takes 0 to 9" : " takes 1 to 9");
        return false;
      }
      (level ? o->level : o->slot) = static_cast<int>(n);
    } else if (allow_pack_options && a == "--zcg") {
      // A missing value becomes "", which matches no method and gets the same message as a wrong
      // one.
      const std::string v = i + 1 < args.size() ? args[++i] : "";
      if (v == "stored")
        o->zcg = kZcgStored;
      else if (v == "zlib")
        o->zcg = kZcgZlib;
      else if (v == "plugin")
        o->zcg = kZcgPlugin;
      else {
        *why = "--zcg takes stored, zlib or plugin";
        return false;
      }
    } else if (allow_pack_options && a == "--plugin") {
      if (i + 1 >= args.size()) {
        *why = "--plugin needs a file";
        return false;
      }
      o->plugin = args[++i];
    } else if (allow_pack_options && a == "--no-plugin") {
      o->no_plugin = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      *why = "unknown option " + a;
      return false;
    } else {
      // A lone "-" and every word not starting with a dash is positional, kept in its order.
      pos->push_back(a);
    }
  }
  return true;
}

// Collects the files below `dir` as members, sorted by name. Links to folders are not followed
// (two links to "." would make the walk endless) and each one is named; links to files are
// packed as the files they lead to.
bool CollectFiles(const std::string &dir, const std::string &skip, std::vector<PackInput> *out,
                  std::string *why) {
  std::error_code ec;
  // The error_code overloads are used throughout, so file system errors end in a message rather
  // than an exception.
  if (!fs::is_directory(dir, ec)) {
    *why = dir + " is not a folder";
    return false;
  }
  // skip is the archive being written. Comparing canonical paths keeps it from being packed into
  // itself when OUT lies inside DIR, and weakly_canonical accepts an OUT that does not exist yet.
  fs::path skip_path = skip.empty() ? fs::path() : fs::weakly_canonical(skip, ec);
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    // The walk stops at the first error, and ec is reported after the loop.
    if (ec) break;
    // A link to a folder, or a link that leads nowhere, is named and skipped; a link to a file
    // goes on as a regular file.
    if (it->is_symlink(ec)) {
      if (it->is_directory(ec)) {
        std::fprintf(stderr, "znpack: skipped %s: a link to a folder is not followed\n",
                     Printable(it->path().string()).c_str());
        continue;
      }
      if (!it->exists(ec)) {
        std::fprintf(stderr, "znpack: skipped %s: the link leads nowhere\n",
                     Printable(it->path().string()).c_str());
        continue;
      }
    }
    // is_regular_file follows links; anything else, such as folders themselves, devices or fifos,
    // is passed over silently.
    if (!it->is_regular_file(ec)) continue;
    if (!skip.empty() && fs::weakly_canonical(it->path(), ec) == skip_path) continue;
    // The name as found below `dir`: a link to a file is packed under its own name, never its
    // target's (which fs::relative would give, resolving links).
    const std::string root = fs::path(dir).generic_string();
    std::string rel = it->path().generic_string();
    if (rel.compare(0, root.size(), root) == 0) {
      rel.erase(0, root.size());
    } else {
      rel = it->path().lexically_relative(dir).generic_string();
    }
    // Removes every leading '/', however many there are.
    rel.erase(0, rel.find_first_not_of('/'));
    // Members use backslashes as separators, as the usage text says.
    std::replace(rel.begin(), rel.end(), '/', '\\');
    // Member names are Shift-JIS, as the engine compares them; the disk's are UTF-8.
    std::string sjis;
    if (!SjisFromUtf8(rel, &sjis)) {
      *why = it->path().string() + ": the name has a character Shift-JIS cannot hold; rename it";
      return false;
    }
    PackInput in;
    // The name is stored lower case; source_path keeps the disk path, to be read later.
    in.name = LowerSjis(sjis);
    in.source_path = it->path().string();
    out->push_back(std::move(in));
  }
  if (ec) {
    *why = "cannot read " + dir + ": " + ec.message();
    return false;
  }
  // Members end up in byte order of their lower-cased Shift-JIS names, whatever order the walk
  // found them in.
  std::sort(out->begin(), out->end(),
            [](const PackInput &a, const PackInput &b) { return a.name < b.name; });
  return true;
}

// True when the file begins as a pack archive does.
bool IsPackArchiveFile(const std::string &path) {
  // A file that cannot be opened is not counted, nor is one too short for a pack header, even if
  // its first four bytes match.
  auto f = ReadOnlyFile::Open(path);
  std::uint8_t magic[4];
  return f && f->Size() >= kPackHeaderSize && f->ReadAt(0, magic, 4) &&
         std::memcmp(magic, kPackMagic, 4) == 0;
}

// The engine reads only the archives it finds in the game folder: an archive packed as a member
// of another is dead weight, and a game counting on it does not start. Refused, with the way out.
bool RefusePacksInside(const std::vector<PackInput> &inputs, std::string *why) {
  std::vector<std::string> inner;
  // Only members read from disk are checked; a member with an empty source_path is skipped.
  for (const PackInput &in : inputs)
    if (!in.source_path.empty() && IsPackArchiveFile(in.source_path))
      inner.push_back(in.source_path);
  // Every offending file is collected before failing, so the message can name the first one and
  // count the rest, e.g. "a.zpf (and 2 more)".
  if (inner.empty()) return true;
  *why =
      inner.front() +
      (inner.size() > 1 ? " (and " + std::to_string(inner.size() - 1) + " more)" : std::string()) +
      " is itself a pack archive, which the engine never reads inside another. Pack the "
      "folder it was made from instead, or give that archive to bundle as it is";
  return false;
}

// The progress callback for WritePackArchive; it stays silent for fewer than 500 files.
struct Progress {
  std::size_t last_shown = 0;
  bool active = false;
  void operator()(std::size_t done, std::size_t total) {
    if (total < 500) return;
    // Between the first and last calls, it prints at most once per 1% of the total: with 2000
    // files, after every 20 or more. The final call (done == total) always prints and ends the
    // line.
    if (done != total && done - last_shown < total / 100) return;
    last_shown = done;
    active = true;
    // The \r rewrites the same line on a terminal.
    std::fprintf(stderr, "\rznpack: %zu/%zu files", done, total);
    if (done == total) std::fputc('\n', stderr);
  }
};

// Creates the folder that will hold `path`, so outputs may name new folders.
void MakeParent(const std::string &path) {
  // Errors are ignored here and left to the write that follows.
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
}

// Turns the PNG and BMP members into .zcg pictures kept under their picture's name, with the
// type code of .zcg, so the engine finds them by base name and decodes them as .zcg.
bool ConvertToZcg(std::vector<PackInput> *inputs, int method, std::string *why) {
  // Loaded only for the plug-in method; for the stored and zlib methods it stays
  // default-constructed, and its address is still passed to EncodeZcg.
  CompressorPlugin plugin;
  if (method == kZcgPlugin) {
    std::string exe = ExecutablePath();
    // The plug-in is looked for in znpack's own folder, the part of its path before the last '/'.
    if (LoadCompressorFrom(exe.substr(0, exe.rfind('/')), &plugin) != 0) {
      *why = "--zcg plugin needs the block-compressor plug-in beside znpack";
      return false;
    }
  }
  for (PackInput &in : *inputs) {
    int type = FileTypeFromName(in.name);
    // Only types 1 and 2, the BMP and PNG members, are converted; every other member is left as it
    // is.
    if (type != 1 && type != 2) continue;
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(in.source_path, &bytes)) {
      *why = "cannot read " + in.source_path;
      return false;
    }
    DecodedImage img;
    DecodeResult r = DecodeImage(type, bytes.data(), bytes.size(), &img);
    if (!r.ok()) {
      *why = in.source_path + ": " + DescribeDecodeResult(r);
      return false;
    }
    std::vector<std::uint8_t> zcg;
    std::string err;
    // -1 leaves the row split to EncodeZcg, as zncg encode does without --split.
    if (EncodeZcg(img.pixels.data(), img.width, img.height, static_cast<ZcgMethod>(method), -1,
                  &plugin, &zcg, &err) != 0) {
      *why = in.source_path + ": " + err;
      return false;
    }
    // Once source_path is cleared, the member holds its bytes instead of a disk path. This runs
    // after RefusePacksInside and WarnAboutPictures, which both read through source_path.
    in.bytes = std::move(zcg);
    in.source_path.clear();
    in.type_code = 8;
  }
  return true;
}

// Warns about the pictures the engine will refuse or draw other than viewers (zncg check),
// before they ship; packing goes on.
void WarnAboutPictures(const std::vector<PackInput> &inputs) {
  std::size_t warned = 0;
  std::vector<std::uint8_t> bytes;
  for (const PackInput &in : inputs) {
    int type = FileTypeFromName(in.name);
    // Types 1 to 4, 7 and 8 are the pictures checked, as in zncg check.
    if (type != 1 && type != 2 && type != 3 && type != 4 && type != 7 && type != 8) continue;
    if (!ReadWholeFile(in.source_path, &bytes)) continue; // packing reports it
    PictureFinding f = CheckPicture(type, bytes.data(), bytes.size());
    // Only refused or differing pictures are reported; a fine picture prints nothing.
    if (f.verdict != PictureVerdict::kRefused && f.verdict != PictureVerdict::kDiffers) continue;
    std::string what = f.verdict == PictureVerdict::kDiffers ? "drawn differently"
                       : f.code > 0 ? "refused, error " + std::to_string(f.code)
                                    : "refused";
    std::fprintf(stderr, "znpack: warning: %s: %s: %s\n", in.name.c_str(), what.c_str(),
                 f.reason.c_str());
    ++warned;
  }
  // Warnings never stop packing; the summary points to zncg check --fix.
  if (warned)
    std::fprintf(stderr, "znpack: %zu picture%s to look at; zncg check --fix rewrites most\n",
                 warned, warned == 1 ? "" : "s");
}

// The steps run in a fixed order: collect, refuse inner archives, warn, convert, write. Any step
// but the warnings can stop the run with status 1.
int WriteFromFolder(const std::string &out, const std::string &dir, const PackOptions &o) {
  std::vector<PackInput> inputs;
  std::string why;
  // The output's folder is made before collecting, so OUT may name a folder that does not exist
  // yet.
  MakeParent(out);
  // Passing out as skip keeps the new archive out of its own members.
  if (!CollectFiles(dir, out, &inputs, &why)) return Fail(why);
  if (!RefusePacksInside(inputs, &why)) return Fail(why);
  WarnAboutPictures(inputs);
  if (o.zcg >= 0 && !ConvertToZcg(&inputs, o.zcg, &why)) return Fail(why);
  PackWriteOptions w;
  w.repair = o.repair;
  w.level = o.level;
  // Held by a shared_ptr because a std::function must be copyable, and every copy has to update
  // the same counters.
  auto progress = std::make_shared<Progress>();
  w.progress = [progress](std::size_t d, std::size_t t) { (*progress)(d, t); };
  if (!WritePackArchive(out, inputs, w, &why)) return Fail(why);
  return kExitOk;
}

// Opens an archive file or a single-file game; `*base` is where the archive starts.
std::unique_ptr<ReadOnlyFile> OpenArchive(const std::string &path, std::uint64_t *base,
                                          std::string *why, std::uint32_t *res_value = nullptr) {
  auto f = ReadOnlyFile::Open(path);
  if (!f) {
    *why = "cannot open " + path;
    return nullptr;
  }
  *base = 0;
  std::uint8_t magic[4];
  // A plain archive starts with the pack magic and is read from offset 0.
  if (f->ReadAt(0, magic, 4) && std::memcmp(magic, kPackMagic, 4) == 0) return f;
  // A single-file game: the patched value behind the marker says where the block starts.
  std::vector<std::uint8_t> bytes;
  // Otherwise the whole file is read into memory and searched for the marker; only its first
  // occurrence is used.
  if (ReadWholeFile(path, &bytes)) {
    auto marker = ResMarker();
    auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    // At least four bytes must follow the marker, so a marker at the very end of the file is not
    // enough.
    if (it != bytes.end() && static_cast<std::size_t>(bytes.end() - it) >= kResMarkerSize + 4) {
      // The 32-bit value after the marker goes to DetectAppendedArchive, which fills *base when it
      // accepts the file.
      std::uint32_t value = LoadU32(&*(it + kResMarkerSize));
      bool saver = false;
      if (DetectAppendedArchive(path, value, base, &saver)) {
        // CmdList needs this value again, for ReadAppendedPlugin.
        if (res_value) *res_value = value;
        return f;
      }
    }
  }
  *why = path + " is neither a pack archive nor a single-file game";
  return nullptr;
}

// The type code a member lacks: its extension's code when the entry has 0 (as the earlier znpack
// wrote every entry) and the extension has one, else 0. A non-zero code that differs from the
// extension is kept: create --zcg keeps pictures under their names with the .zcg code.
int MissingTypeCode(const PackTableEntry &e) {
  // A member "bg\a.png" with type 0 gets its extension's code, while one already typed 8 gets 0,
  // meaning nothing to set; a type-0 name whose extension has no code also gives 0.
  return e.type == 0 ? FileTypeFromName(e.name) : 0;
}

const char *MethodName(std::uint8_t c) {
  // Any compression byte other than the two known values prints as "unknown".
  return c == kMemberStored ? "stored" : c == kMemberZlib ? "zlib" : "unknown";
}

int CmdList(const std::vector<std::string> &pos) {
  if (pos.size() != 1) return Usage("list takes one archive");
  std::uint64_t base = 0;
  std::string why;
  std::uint32_t res_value = 0;
  auto f = OpenArchive(pos[0], &base, &why, &res_value);
  if (!f) return Fail(why);
  std::vector<PackTableEntry> entries;
  if (!ParsePackTable(*f, base, &entries, &why)) return Fail(pos[0] + ": " + why);
  // Only a single-file game (base not 0) can carry the plug-in, so only then is its state
  // reported.
  if (base != 0) {
    std::vector<std::uint8_t> plugin;
    switch (ReadAppendedPlugin(pos[0], res_value, base, &plugin)) {
    case AppendedPlugin::kFound:
      std::printf("single-file game carrying %s (%zu bytes)\n", kCompressorPluginName,
                  plugin.size());
      break;
    case AppendedPlugin::kDamaged:
      std::printf("single-file game whose copy of %s is DAMAGED\n", kCompressorPluginName);
      break;
    case AppendedPlugin::kNone:
      std::printf("single-file game without %s\n", kCompressorPluginName);
      break;
    }
  }
  std::printf("%12s %12s %-7s %s\n", "size", "stored", "method", "name");
  for (const PackTableEntry &e : entries) {
    // Names go from Shift-JIS to UTF-8 and then through Printable before they reach the terminal.
    std::printf("%12u %12llu %-7s %s\n", e.header.size,
                static_cast<unsigned long long>(e.header.StoredLength()),
                MethodName(e.header.compression), Printable(Utf8FromSjis(e.name)).c_str());
  }
  std::printf("%zu members\n", entries.size());
  return kExitOk;
}

// A name from an archive is outside data: it must stay below the target folder.
bool SafeRelativeName(const std::string &name) {
  std::string why;
  if (!ValidPackName(name, &why)) return false;
  // On top of ValidPackName's rules, a name containing ':' is never extracted.
  return name.find(':') == std::string::npos;
}

// Makes the folders of `rel` (slash-separated) below `root` and says where its file goes. Every
// component below the root must be a real folder (never a symlink, whoever planted it), and the
// file's own place must not be a symlink or a folder: nothing is written outside the root.
bool PrepareExtractPath(const fs::path &root, const std::string &rel, fs::path *out,
                        std::string *why) {
  // A missing folder along the way is created with mode 0755, less the umask; a missing last
  // component is left for the caller to create.
  fs::path at = root;
  fs::path r(rel);
  for (auto it = r.begin(); it != r.end(); ++it) {
    // The path is built one component at a time, so each one is checked before anything is made
    // inside it.
    at /= *it;
    const bool last = std::next(it) == r.end();
    struct stat st {};
    // lstat looks at the entry itself, not at where a link leads, so a symlink is caught rather
    // than followed.
    if (lstat(at.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        *why = at.string() + " is a symlink; not written through";
        return false;
      }
      // Every existing component before the last must be a folder, and the last must not be one;
      // an existing regular file there is accepted, for the caller to write over.
      if (last ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode)) {
        *why = at.string() + (last ? " is a folder" : " is not a folder");
        return false;
      }
    } else if (!last && mkdir(at.c_str(), 0755) != 0) {
      *why = "cannot create " + at.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  *out = at;
  return true;
}

int CmdExtract(const std::vector<std::string> &pos) {
  // Names after the folder select members; with none, every member is written.
  if (pos.size() < 2) return Usage("extract takes an archive and a folder");
  std::uint64_t base = 0;
  std::string why;
  auto f = OpenArchive(pos[0], &base, &why);
  if (!f) return Fail(why);
  std::vector<PackTableEntry> entries;
  if (!ParsePackTable(*f, base, &entries, &why)) return Fail(pos[0] + ": " + why);
  std::vector<std::string> wanted(pos.begin() + 2, pos.end());
  // found[i] records whether wanted[i] matched, so names that match nothing are reported at the
  // end.
  std::vector<bool> found(wanted.size(), false);
  std::error_code ec;
  // Errors are ignored; a missing root shows up as a failure to create the first folder below it.
  fs::create_directories(pos[1], ec);
  int failures = 0;
  for (const PackTableEntry &e : entries) {
    if (!wanted.empty()) {
      // Requested names arrive as UTF-8; they are converted to Shift-JIS and compared without
      // regard to case, so "BG\A.PNG" finds "bg\a.png".
      auto it = std::find_if(wanted.begin(), wanted.end(), [&](const std::string &w) {
        return EqualsNoCase(SjisFromUtf8Lossy(w), e.name);
      });
      if (it == wanted.end()) continue;
      found[it - wanted.begin()] = true;
    }
    // An unsafe name is skipped and counted as a failure; the other members are still extracted.
    if (!SafeRelativeName(e.name)) {
      std::fprintf(stderr, "znpack: skipping unsafe member name \"%s\"\n",
                   Printable(Utf8FromSjis(e.name)).c_str());
      ++failures;
      continue;
    }
    FileBuffer data;
    std::uint32_t size = 0;
    // The final null means extraction needs only the bytes, not whether repair data was used.
    MemberStatus st =
        ReadPackMember(*f, base, e.header_position, nullptr, e.name, &data, &size, nullptr);
    if (st != MemberStatus::kOk) {
      std::fprintf(stderr, "znpack: %s: damaged, not extracted\n",
                   Printable(Utf8FromSjis(e.name)).c_str());
      ++failures;
      continue;
    }
    // Shift-JIS components (a trail byte may be 0x5C) to the disk's UTF-8 names.
    std::string rel;
    for (const std::string &part : SplitName(e.name))
      rel += (rel.empty() ? "" : "/") + part;
    fs::path out;
    if (!PrepareExtractPath(pos[1], rel, &out, &why)) {
      std::fprintf(stderr, "znpack: %s: %s\n", Printable(Utf8FromSjis(e.name)).c_str(),
                   Printable(why).c_str());
      ++failures;
      continue;
    }
    if (!WriteWholeFile(out.string(), data.get(), size)) {
      std::fprintf(stderr, "znpack: cannot write %s\n", Printable(out.string()).c_str());
      ++failures;
    }
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!found[i]) {
      std::fprintf(stderr, "znpack: %s: no such member\n", Printable(wanted[i]).c_str());
      ++failures;
    }
  }
  // A single failure of any kind (unsafe name, damage, bad path, write error or unknown name)
  // gives status 1, but only after everything else has been extracted.
  return failures ? kExitFail : kExitOk;
}

int CmdVerify(const std::vector<std::string> &pos) {
  if (pos.size() != 1) return Usage("verify takes one archive");
  std::uint64_t base = 0;
  std::string why;
  auto f = OpenArchive(pos[0], &base, &why);
  if (!f) return Fail(why);
  std::vector<PackTableEntry> entries;
  if (!ParsePackTable(*f, base, &entries, &why)) return Fail(pos[0] + ": " + why);
  // A member may count as both damaged and untyped, while repaired members do not fail the run.
  std::size_t damaged = 0, repaired = 0, untyped = 0;
  for (const PackTableEntry &e : entries) {
    FileBuffer data;
    std::uint32_t size = 0;
    bool fixed = false;
    // fixed marks a member that was readable only thanks to its repair data; the archive on disk
    // is not changed.
    MemberStatus st =
        ReadPackMember(*f, base, e.header_position, nullptr, e.name, &data, &size, &fixed);
    if (st != MemberStatus::kOk) {
      std::printf("DAMAGED  %s\n", Printable(Utf8FromSjis(e.name)).c_str());
      ++damaged;
    } else if (fixed) {
      std::printf("REPAIRED %s (readable; the archive itself is unchanged)\n",
                  Printable(Utf8FromSjis(e.name)).c_str());
      ++repaired;
    }
    // The type-code check does not depend on the read, so a damaged member can also be listed as
    // untyped.
    if (const int want = MissingTypeCode(e)) {
      std::printf("UNTYPED  %s (type code 0, its extension's is %d: the engine refuses it; "
                  "znpack repair-types sets it)\n",
                  Printable(Utf8FromSjis(e.name)).c_str(), want);
      ++untyped;
    }
  }
  std::printf("%zu members, %zu repairable, %zu damaged beyond repair", entries.size(), repaired,
              damaged);
  if (untyped) std::printf(", %zu without a type code", untyped);
  std::printf("\n");
  // Repaired members alone leave the status at 0.
  return damaged || untyped ? kExitFail : kExitOk;
}

// Rewrites the archive (or single-file game) at `path` with the type codes of `entries`
// patched in its entry table; the rest is copied unchanged, and the file replaced whole.
bool RewriteTypeCodes(const std::string &path, std::uint64_t base,
                      const std::vector<PackTableEntry> &entries, std::string *why) {
  auto f = ReadOnlyFile::Open(path);
  if (!f) {
    *why = "cannot open " + path;
    return false;
  }
  std::uint8_t head[kPackHeaderSize];
  if (!f->ReadAt(base, head, sizeof head)) {
    *why = "cannot read " + path;
    return false;
  }
  const std::uint64_t table_at = base + kPackHeaderSize;
  // The table's length is the 32-bit value at byte 12 of the header, and the table starts right
  // after the header; each entry's type byte is patched in this copy, which is then written back
  // whole.
  std::vector<std::uint8_t> table(LoadU32(head + 12));
  if (!f->ReadAt(table_at, table.data(), table.size())) {
    *why = "cannot read the entry table of " + path;
    return false;
  }
  // Each entry's type byte lies just before its member header.
  for (const PackTableEntry &e : entries)
    table[e.header_position - 1 - kPackHeaderSize] = e.type;
  struct stat st {};
  // The permission bits are saved so the replacement keeps them; a single-file game, for example,
  // stays executable.
  const bool have_mode = stat(path.c_str(), &st) == 0;
  auto copy = [&](std::FILE *out, std::string *err) {
    // With a 1 MiB buffer the file is streamed and never held in memory whole.
    std::vector<std::uint8_t> buf(1 << 20);
    auto copy_range = [&](std::uint64_t from, std::uint64_t to) {
      while (from < to) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - from));
        if (!f->ReadAt(from, buf.data(), n) || std::fwrite(buf.data(), 1, n, out) != n)
          return false;
        from += n;
      }
      return true;
    };
    // Three pieces are written in order: everything before the table (for a single-file game, this
    // includes the engine), the patched table, then everything after it up to the end of the file.
    if (!copy_range(0, table_at) ||
        std::fwrite(table.data(), 1, table.size(), out) != table.size() ||
        !copy_range(table_at + table.size(), f->Size())) {
      *err = "cannot copy " + path;
      return false;
    }
    return true;
  };
  // On failure, why is whatever ReplaceFileWith set, and the mode is not restored.
  if (!ReplaceFileWith(path, copy, why)) return false;
  // & 07777 keeps the permission, setuid, setgid and sticky bits and drops st_mode's file-type
  // bits; a failed chmod is ignored.
  if (have_mode) chmod(path.c_str(), st.st_mode & 07777);
  return true;
}

int CmdRepairTypes(const std::vector<std::string> &pos) {
  if (pos.size() != 1) return Usage("repair-types takes one archive");
  std::uint64_t base = 0;
  std::string why;
  std::vector<PackTableEntry> entries;
  {
    // The block closes the archive before RewriteTypeCodes opens the file and replaces it.
    auto f = OpenArchive(pos[0], &base, &why);
    if (!f) return Fail(why);
    if (!ParsePackTable(*f, base, &entries, &why)) return Fail(pos[0] + ": " + why);
  }
  std::size_t set = 0;
  // Codes are set on this copy of the entries; the archive changes only if at least one code was
  // missing.
  for (PackTableEntry &e : entries) {
    if (const int want = MissingTypeCode(e)) {
      e.type = static_cast<std::uint8_t>(want);
      std::printf("%s: type code %d\n", Printable(Utf8FromSjis(e.name)).c_str(), want);
      ++set;
    }
  }
  // With nothing to set, the file is not rewritten at all.
  if (set == 0) {
    std::printf("every member has its type code; %s is unchanged\n", pos[0].c_str());
    return kExitOk;
  }
  if (!RewriteTypeCodes(pos[0], base, entries, &why)) return Fail(why);
  std::printf("%zu type code%s set\n", set, set == 1 ? "" : "s");
  return kExitOk;
}

int CmdCreate(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  PackOptions o;
  std::string why;
  if (!ParseOptions(args, &pos, &o, true, &why)) return Usage(why);
  if (pos.size() != 2) return Usage("create takes an output archive and a folder");
  // --slot is parsed for every packing command, but only add-update uses it.
  if (o.slot) return Usage("--slot belongs to add-update");
  return WriteFromFolder(pos[0], pos[1], o);
}

int CmdAddUpdate(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  PackOptions o;
  std::string why;
  if (!ParseOptions(args, &pos, &o, true, &why)) return Usage(why);
  if (pos.size() != 2) return Usage("add-update takes a game folder and a folder");
  int slot = o.slot;
  if (slot == 0) {
    for (int n = 1; n <= 9 && slot == 0; ++n) {
      std::string name = "update" + std::to_string(n) + ".zpf";
      std::string real;
      if (!FindGameFile(pos[0], name, &real) && !FindGameFile(pos[0], "pac\\" + name, &real))
        slot = n;
    }
    // All nine slots taken is a failure, not bad usage; with --slot N, that slot is written
    // without this search.
    if (slot == 0) return Fail("all nine update archives exist in " + pos[0]);
  }
  std::string out = pos[0] + "/update" + std::to_string(slot) + ".zpf";
  int rc = WriteFromFolder(out, pos[1], o);
  // On success, only the archive path is printed on standard output.
  if (rc == kExitOk) std::printf("%s\n", out.c_str());
  return rc;
}

// The plug-in a bundle carries: --plugin FILE, else the one beside the engine being bundled,
// else the one beside znpack; empty with --no-plugin or when there is none.
std::string PluginToCarry(const std::string &engine, const PackOptions &o) {
  // --no-plugin wins; CmdBundle refuses it alongside --plugin before calling this.
  if (o.no_plugin) return "";
  // A --plugin file is returned as given, without checking here that it exists.
  if (!o.plugin.empty()) return o.plugin;
  std::error_code ec;
  std::string exe = ExecutablePath();
  for (const fs::path &dir : {fs::path(engine).parent_path(), fs::path(exe).parent_path()}) {
    // An engine given without a folder part means the current folder.
    fs::path p = (dir.empty() ? fs::path(".") : dir) / kCompressorPluginName;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  // Empty means the bundle carries no plug-in.
  return "";
}

int CmdBundle(const std::vector<std::string> &args) {
  std::vector<std::string> pos;
  PackOptions o;
  std::string why;
  if (!ParseOptions(args, &pos, &o, true, &why)) return Usage(why);
  if (pos.size() != 3)
    return Usage("bundle takes an engine, an output file and a folder or archive");
  if (o.no_plugin && !o.plugin.empty()) return Usage("--plugin and --no-plugin exclude each other");
  std::string archive = pos[2];
  std::string tmp;
  MakeParent(pos[1]);
  std::error_code ec;
  // A folder is first packed into OUT.zpf.part, with the same options as create; an archive is
  // bundled as it is.
  if (fs::is_directory(archive, ec)) {
    tmp = pos[1] + ".zpf.part";
    int rc = WriteFromFolder(tmp, archive, o);
    // If packing fails, its status is returned unchanged.
    if (rc != kExitOk) return rc;
    archive = tmp;
  }
  const std::string plugin = PluginToCarry(pos[0], o);
  bool ok = WriteSingleFileGame(pos[0], archive, pos[1], plugin, &why);
  // The temporary archive is removed whether bundling worked or not; an archive given on the
  // command line is never removed.
  if (!tmp.empty()) std::remove(tmp.c_str());
  if (!ok) return Fail(why);
  // Without a plug-in the bundle still succeeds. A note is printed unless a plug-in already lies
  // beside OUT, or in the current folder when OUT has no folder part.
  if (plugin.empty()) {
    fs::path beside = fs::path(pos[1]).parent_path() / kCompressorPluginName;
    if (!fs::exists(beside.parent_path().empty() ? fs::path(kCompressorPluginName) : beside, ec))
      std::fprintf(stderr,
                   "znpack: note: %s carries no %s: the game needs one beside it to start\n",
                   pos[1].c_str(), kCompressorPluginName);
  }
  return kExitOk;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  const std::string cmd = args[0];
  // Help and version are recognised here only as the command word; --version after a command
  // becomes an unknown option.
  if (cmd == "--help" || cmd == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (cmd == "--version") {
    std::printf("znpack %s (archive version %u)\n", ZN_VERSION, kPackVersion);
    return kExitOk;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // --help after any command shows the usage, but -h there does not.
  for (const std::string &a : rest) {
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  // These three parse their own options, with the pack options allowed.
  if (cmd == "create") return CmdCreate(rest);
  if (cmd == "add-update") return CmdAddUpdate(rest);
  if (cmd == "bundle") return CmdBundle(rest);
  std::vector<std::string> pos;
  PackOptions o;
  std::string why;
  // The remaining commands take no options, so any dash argument other than "-" is bad usage here,
  // even for an unknown command.
  if (!ParseOptions(rest, &pos, &o, false, &why)) return Usage(why);
  if (cmd == "list") return CmdList(pos);
  if (cmd == "extract") return CmdExtract(pos);
  if (cmd == "verify") return CmdVerify(pos);
  if (cmd == "repair-types") return CmdRepairTypes(pos);
  return Usage("unknown command " + cmd);
}
