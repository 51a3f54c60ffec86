// zncg: the image converter. PNG or BMP (also JPEG, GIF) to .zcg and back, file information,
// and cell files made from JPEG pictures.
//
// Exit status: 0 success, 1 failure, 2 bad usage.
#include "graphics/cell_file.h"
#include "graphics/cell_format.h"
#include "graphics/image_check.h"
#include "graphics/image_decode.h"
#include "graphics/image_zcg.h"
#include "persist/compression.h"
#include "picture_repair.h"
#include "platform/files.h"
#include "platform/png_write.h"
#include "platform/process.h"
#include "resource/pack_format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zn;

namespace {

// Exit statuses shared by every command; main returns whatever the command function returns, so
// these become the process's exit code.
constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

// Printed on standard output by --help or -h, which main honours wherever either appears among the
// arguments, even after a command.
const char *kUsage =
    "usage: zncg COMMAND ...\n"
    "\n"
    "  encode IN OUT.zcg [--method stored|zlib|plugin] [--split N]\n"
    "        convert a picture (.png, .bmp, also .jpg, .gif) to .zcg. The method defaults to\n"
    "        zlib; plugin uses libzuvuz.so beside this tool. --split N puts the first N rows\n"
    "        in part 1 (default: half the rows); the engine expands the parts in parallel.\n"
    "  decode IN OUT.png       convert a picture (.zcg or any format read by the engine) to PNG\n"
    "  info FILE               describe a picture, a .zcg or a cell file\n"
    "  check [--fix] [--no-backup] [--decode] FILE|FOLDER...\n"
    "        find the pictures the engine refuses (with its error code) or draws other than\n"
    "        most viewers. --fix rewrites the fixable ones (RGBA PNG without gamma, bottom-up\n"
    "        24- or 32-bit bitmap) in place, keeping each original as FILE.orig unless\n"
    "        --no-backup. --decode also decodes every picture, to find damaged data the\n"
    "        headers don't show. Exit status 1 when a picture is (still) refused.\n"
    "  cells OUT FILE.jpg... [--alpha MASK.jpg...] [--values A B C]\n"
    "        make a cell file from JPEG pictures; with --alpha, one greyscale JPEG mask per\n"
    "        picture, of the same size, gives its alpha. --values sets the three numbers\n"
    "        that scripts read with CELLINFO (default 0 0 0).\n"
    "\n"
    "Options: --help, --version.\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

// Reports a command-line mistake on standard error, with a pointer to --help, and yields status 2,
// so callers can write "return Usage(...)" directly.
int Usage(const std::string &why) {
  std::fprintf(stderr, "zncg: %s\n(see zncg --help)\n", why.c_str());
  return kExitUsage;
}

// Like Usage, but for a failure while working: one line on standard error and status 1.
int Fail(const std::string &why) {
  std::fprintf(stderr, "zncg: %s\n", why.c_str());
  return kExitFail;
}

// Folders, devices and other paths that are not regular files are refused before reading, with the
// same message as a read error; false means the message is already printed.
bool ReadInput(const std::string &path, std::vector<std::uint8_t> *out) {
  if (!IsRegularFile(path) || !ReadWholeFile(path, out)) {
    std::fprintf(stderr, "zncg: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

// The plug-in, loaded from beside the tool as the engine loads it from beside itself.
const CompressorPlugin *Plugin() {
  static CompressorPlugin plugin;
  // The lambda runs once, on the first call, and its result is kept: a failed load is not retried,
  // and every later call then returns null. Function-local static initialisation is thread-safe in
  // C++11 and later.
  static bool loaded = [] {
    std::string exe = ExecutablePath();
    std::size_t cut = exe.rfind('/');
    // When the executable path has no slash, the current folder is used; "/usr/bin/zncg" gives
    // "/usr/bin".
    std::string folder = cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
    // LoadCompressorFrom returns 0 on success; any other value leaves the plug-in unloaded.
    return LoadCompressorFrom(folder, &plugin) == 0;
  }();
  return loaded ? &plugin : nullptr;
}

// Compares the first four bytes with the .zcg magic; a file shorter than four bytes is never taken
// as .zcg.
bool IsZcg(const std::vector<std::uint8_t> &b) {
  return b.size() >= 4 && std::memcmp(b.data(), kZcgMagic, 4) == 0;
}

// Decodes any supported picture; the type comes from the magic for .zcg, else the extension.
bool DecodeFile(const std::string &path, DecodedImage *image) {
  std::vector<std::uint8_t> bytes;
  if (!ReadInput(path, &bytes)) return false;
  // The magic wins over the extension, so a .zcg file renamed to .png still decodes as type 8.
  int type = IsZcg(bytes) ? 8 : FileTypeFromName(path);
  // Only types 1 to 4 (bmp, png, jpeg, gif in Info's names table) and 8 (zcg) are decoded here;
  // any other type, including 0 for an unknown extension, stops with a message.
  if (type != 1 && type != 2 && type != 3 && type != 4 && type != 8) {
    std::fprintf(stderr, "zncg: %s: not a picture type this tool reads\n", path.c_str());
    return false;
  }
  DecodeEnvironment env;
  if (type == 8) {
    ZcgHeader h;
    // The plug-in is attached only to a .zcg whose header parses and names the plug-in method; if
    // the plug-in did not load, env.plugin stays null and the outcome is left to DecodeImage.
    if (ParseZcgHeader(bytes.data(), bytes.size(), &h) == 0 && h.method == kZcgPlugin)
      env.plugin = Plugin();
  }
  DecodeResult r = DecodeImage(type, bytes.data(), bytes.size(), image, env);
  if (!r.ok()) {
    std::fprintf(stderr, "zncg: %s: %s\n", path.c_str(), DescribeDecodeResult(r).c_str());
    return false;
  }
  return true;
}

// Parses a whole decimal string into [lo, hi]. Returns false on empty input, on trailing
// characters ("12x"), on overflow (strtoll sets errno) or on a value out of range; *out is then
// left unchanged.
bool ParseInt(const std::string &s, long long lo, long long hi, long long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int Encode(const std::vector<std::string> &args) {
  std::vector<std::string> files;
  // split stays -1 unless --split is given, and it is passed to EncodeZcg unchanged.
  ZcgMethod method = kZcgZlib;
  int split = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--method") {
      if (++i >= args.size()) return Usage("--method needs a value");
      if (args[i] == "stored")
        method = kZcgStored;
      else if (args[i] == "zlib")
        method = kZcgZlib;
      else if (args[i] == "plugin")
        method = kZcgPlugin;
      else
        return Usage("unknown method '" + args[i] + "' (stored, zlib or plugin)");
    } else if (a == "--split") {
      long long v = 0;
      // --split accepts 0 up to kMaxImageSide here; the picture's own height is known only after
      // decoding, so the tighter limit is checked below.
      if (++i >= args.size() || !ParseInt(args[i], 0, kMaxImageSide, &v))
        return Usage("--split needs a row count from 0 to 8192");
      split = static_cast<int>(v);
    } else if (a.size() > 1 && a[0] == '-' && a.rfind("--", 0) == 0) {
      // Only arguments starting with "--" count as options; a single-dash word such as "-x" falls
      // through and is taken as a file name.
      return Usage("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  // Exactly two file names are needed, input first and output second, at any position among the
  // options.
  if (files.size() != 2) return Usage("encode needs IN and OUT.zcg");
  DecodedImage image;
  if (!DecodeFile(files[0], &image)) return kExitFail;
  // A split equal to the height is accepted and puts all rows in part 1; a value one row higher is
  // refused as bad usage, status 2.
  if (split > image.height)
    return Usage("--split is beyond the picture's " + std::to_string(image.height) + " rows");
  const CompressorPlugin *plugin = nullptr;
  // The plug-in is loaded only when it is asked for, so stored and zlib encoding work without it.
  if (method == kZcgPlugin) {
    plugin = Plugin();
    if (!plugin) return Fail("the block-compressor plug-in (libzuvuz.so) could not be loaded");
  }
  std::vector<std::uint8_t> out;
  std::string error;
  if (EncodeZcg(image.pixels.data(), image.width, image.height, method, split, plugin, &out,
                &error) != 0)
    return Fail(files[0] + ": " + error);
  if (!WriteWholeFile(files[1], out.data(), out.size())) return Fail("cannot write " + files[1]);
  return kExitOk;
}

int Decode(const std::vector<std::string> &args) {
  if (args.size() != 2) return Usage("decode needs IN and OUT.png");
  DecodedImage image;
  if (!DecodeFile(args[0], &image)) return kExitFail;
  std::string error;
  // Rows are width × 4 bytes apart, four bytes per pixel; a picture 640 pixels wide gives a
  // 2560-byte stride.
  if (!WritePngBgra(args[1], image.pixels.data(), image.width, image.height, image.width * 4,
                    &error))
    return Fail("cannot write " + args[1] + ": " + error);
  return kExitOk;
}

// Takes the bytes by value, so Info can move its buffer in and ParseCellFile can take it over
// without a copy.
int InfoCells(const std::string &path, std::vector<std::uint8_t> bytes) {
  CellFile cells;
  std::string error;
  if (ParseCellFile(std::move(bytes), &cells, &error) != 0)
    return Fail(path + ": not a readable cell file (" + error + ")");
  std::printf("%s: cell file, %d picture%s, alpha flag %u, values %u %u %u\n", path.c_str(),
              cells.count, cells.count == 1 ? "" : "s", cells.alpha_flag, cells.info[0],
              cells.info[1], cells.info[2]);
  // Each picture is decoded in full just to learn its size or its damage. A damaged picture is
  // reported on its own line, the listing goes on, and the status stays 0.
  for (int i = 0; i < cells.count; ++i) {
    const CellPicture &p = cells.pictures[static_cast<std::size_t>(i)];
    DecodedImage image;
    VectorSink sink(&image);
    DecodeResult r = DecodeCellPicture(cells, i, sink);
    std::printf("  %3d: offset %u, colour %u bytes, alpha %u bytes, ", i, p.offset, p.colour_length,
                p.alpha_length);
    if (r.ok())
      std::printf("%d x %d\n", image.width, image.height);
    else
      std::printf("damaged: %s\n", DescribeDecodeResult(r).c_str());
  }
  return kExitOk;
}

int Info(const std::vector<std::string> &args) {
  if (args.size() != 1) return Usage("info needs one FILE");
  const std::string &path = args[0];
  std::vector<std::uint8_t> bytes;
  if (!ReadInput(path, &bytes)) return kExitFail;
  // The cell magic is checked first, whatever the extension, so a cell file is never treated as a
  // picture.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kCellMagic, 4) == 0)
    return InfoCells(path, std::move(bytes));
  int type = IsZcg(bytes) ? 8 : FileTypeFromName(path);
  if (type == 8) {
    ZcgHeader h;
    int rc = ParseZcgHeader(bytes.data(), bytes.size(), &h);
    // Reached only when the extension alone said .zcg: a file named .zcg without the magic is
    // refused here.
    if (!IsZcg(bytes)) return Fail(path + ": not a .zcg file");
    static const char *kMethods[] = {"stored", "zlib", "plugin"};
    // Method numbers outside 0 to 2 print as "unknown" instead of reading past the table.
    const char *method = h.method >= 0 && h.method <= 2 ? kMethods[h.method] : "unknown";
    std::printf("%s: zcg %d x %d, method %s, part 1 %u -> %u bytes, part 2 %u -> %u bytes\n",
                path.c_str(), h.width, h.height, method, h.stored[0], h.expanded[0], h.stored[1],
                h.expanded[1]);
    // The header line is printed before this check, so the fields appear first and the failure
    // follows.
    if (rc != 0) return Fail(path + ": damaged header");
  }
  static const char *kNames[] = {"?",   "bmp", "png", "jpeg", "gif",
                                 "wav", "ogg", "psd", "zcg",  "psb"};
  // A name whose extension gives no type (0) falls back to the cell file reader, which then
  // explains why the bytes are not a cell file.
  if (type == 0) return InfoCells(path, std::move(bytes));
  if (type != 1 && type != 2 && type != 3 && type != 4 && type != 8)
    return Fail(path + ": " + kNames[type] + " files are not pictures this tool reads");
  DecodedImage image;
  // The file is read a second time by DecodeFile, which also attaches the plug-in for a plug-in
  // .zcg.
  if (!DecodeFile(path, &image)) return kExitFail;
  std::size_t transparent = 0;
  // Byte 3 of each four-byte pixel is its alpha; a 2 × 2 picture has 16 bytes, with alphas at 3,
  // 7, 11 and 15.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    transparent += image.pixels[i] == 0;
  std::printf("%s: %s %d x %d, alpha %s, %zu transparent pixel%s\n", path.c_str(), kNames[type],
              image.width, image.height, image.use_alpha ? "used" : "not used", transparent,
              transparent == 1 ? "" : "s");
  return kExitOk;
}

// ---- check ---------------------------------------------------------------------------------

struct Checked {
  // One file to check. CheckAll's workers each write only the element whose index they claimed, so
  // no locking is needed.
  std::string path;
  int type = 0;
  PictureFinding finding;
  // Set when ReadWholeFile fails; finding then keeps its default and Check ignores it.
  bool unreadable = false;
};

// Every file named, and every file below the folders named, in name order.
bool CollectPaths(const std::vector<std::string> &names, std::vector<std::string> *out) {
  namespace fs = std::filesystem;
  // Names are handled in the order given, and only the files found below each folder are sorted.
  // Any name or folder that cannot be read stops the whole collection.
  for (const std::string &name : names) {
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
      std::vector<std::string> found;
      // The error_code overloads keep the walk from throwing; the loop stops at the first error,
      // which is reported below.
      for (fs::recursive_directory_iterator it(name, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) found.push_back(it->path().string());
      if (ec) {
        std::fprintf(stderr, "zncg: cannot read %s: %s\n", name.c_str(), ec.message().c_str());
        return false;
      }
      // Sorting gives the same report order whatever order the file system lists entries in.
      std::sort(found.begin(), found.end());
      out->insert(out->end(), found.begin(), found.end());
    } else if (IsRegularFile(name)) {
      out->push_back(name);
    } else {
      std::fprintf(stderr, "zncg: cannot read %s\n", name.c_str());
      return false;
    }
  }
  return true;
}

// Includes type 7 (psd), which check examines although DecodeFile does not decode it.
bool IsPictureType(int type) {
  return type == 1 || type == 2 || type == 3 || type == 4 || type == 7 || type == 8;
}

// Checks the pictures on every core; progress on standard error once a run takes a while.
void CheckAll(std::vector<Checked> *items, bool decode) {
  // next hands out item indexes, so each item goes to exactly one thread; done counts finished
  // items for the progress line.
  std::atomic<std::size_t> next{0}, done{0};
  auto work = [&] {
    std::vector<std::uint8_t> bytes;
    // i = next++ claims an index atomically. ++done runs after every item, including unreadable
    // ones left with continue, so done reaches items->size() only when every item has been
    // processed.
    for (std::size_t i; (i = next++) < items->size(); ++done) {
      Checked &c = (*items)[i];
      // bytes belongs to one thread and is reused from file to file, keeping its allocation.
      if (!ReadWholeFile(c.path, &bytes)) {
        c.unreadable = true;
        continue;
      }
      c.finding = CheckPicture(c.type, bytes.data(), bytes.size(), decode);
    }
  };
  // Between 1 and 8 workers; hardware_concurrency returning 0 (unknown) gives 1.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // Never more workers than files: 3 files on 8 cores gives 3. With no files threads becomes 0, no
  // thread is started, and work() below returns at once.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, items->size()));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is also a worker (work() below), and threads counts it.
  for (unsigned t = 1; t < threads; ++t)
    pool.emplace_back(work);
  std::thread progress([&] {
    // A terminal gets one line rewritten in place; a log gets a line every few seconds.
    using Clock = std::chrono::steady_clock;
    const bool terminal = isatty(2);
    const auto start = Clock::now();
    auto next_line = start + std::chrono::seconds(1);
    bool shown = false;
    // Ends as soon as every item is done; polling every 50 ms keeps the wait after the last item
    // short.
    while (done < items->size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Nothing is printed during the first second, so quick runs stay silent.
      if (Clock::now() < next_line) continue;
      std::fprintf(stderr,
                   terminal ? "\rzncg: checked %zu of %zu pictures"
                            : "zncg: checked %zu of %zu pictures\n",
                   done.load(), items->size());
      shown = true;
      next_line = Clock::now() +
                  (terminal ? std::chrono::milliseconds(250) : std::chrono::milliseconds(3000));
    }
    // On a terminal, the line rewritten in place is finished with the final count and a newline; a
    // log already has whole lines.
    if (shown && terminal)
      std::fprintf(stderr, "\rzncg: checked %zu of %zu pictures\n", items->size(), items->size());
  });
  work();
  for (std::thread &t : pool)
    t.join();
  // Joined last, because it can leave its loop only once the workers have counted every item.
  progress.join();
}

int Check(const std::vector<std::string> &args) {
  // Backups are kept unless --no-backup is given.
  bool fix = false, backup = true, decode = false;
  std::vector<std::string> names;
  for (const std::string &a : args) {
    if (a == "--fix")
      fix = true;
    else if (a == "--no-backup")
      backup = false;
    else if (a == "--decode")
      decode = true;
    else if (a.rfind("--", 0) == 0)
      return Usage("unknown option " + a);
    else
      names.push_back(a);
  }
  if (names.empty()) return Usage("check needs files or folders");
  // --no-backup on its own would do nothing, so it is refused as bad usage.
  if (!backup && !fix) return Usage("--no-backup goes with --fix");
  std::vector<std::string> paths;
  if (!CollectPaths(names, &paths)) return kExitFail;
  std::vector<Checked> items;
  // Each path is moved into its item; paths is not used after this loop.
  for (std::string &p : paths) {
    int type = FileTypeFromName(p);
    // Backups that --fix keeps are not pictures the engine looks at.
    if (!IsPictureType(type)) continue;
    items.push_back({std::move(p), type, {}, false});
  }
  // All files are checked first, in parallel. Reporting and fixing below run on this thread in
  // collected order, so the output does not depend on thread timing.
  CheckAll(&items, decode);

  std::size_t refused = 0, differs = 0, fixed = 0, failed = 0;
  for (Checked &c : items) {
    const PictureFinding &f = c.finding;
    if (c.unreadable) {
      std::printf("%s: cannot read the file\n", c.path.c_str());
      ++failed;
      continue;
    }
    // Fine pictures print nothing.
    if (f.verdict == PictureVerdict::kFine) continue;
    // A refusal with code 3 prints "refused, error 3"; a code of 0 or below prints just "refused".
    std::string what = f.verdict == PictureVerdict::kRefused
                           ? (f.code > 0 ? "refused, error " + std::to_string(f.code) : "refused")
                           : "drawn differently";
    const bool fixable = f.fix != PictureFix::kNone;
    // The hint is shown only without --fix, and only when a fix exists.
    std::printf("%s: %s: %s%s\n", c.path.c_str(), what.c_str(), f.reason.c_str(),
                fixable && !fix ? " (--fix rewrites it)" : "");
    bool now_fixed = false;
    if (fix && fixable) {
      std::vector<std::uint8_t> bytes;
      std::string why;
      // The file is read again because CheckAll kept no bytes; RepairPicture then rewrites it in
      // place.
      if (ReadWholeFile(c.path, &bytes) && RepairPicture(c.path, bytes, f.fix, backup, &why)) {
        // The temporary string lives until printf returns, so its c_str() stays valid during the
        // call.
        std::printf("%s: fixed%s\n", c.path.c_str(),
                    backup ? (", original kept as " + c.path + ".orig").c_str() : "");
        now_fixed = true;
        ++fixed;
      } else {
        std::printf("%s: not fixed: %s\n", c.path.c_str(), why.c_str());
      }
    }
    // A fixed picture counts in neither total, so a successful --fix can turn status 1 into 0.
    if (now_fixed) continue;
    if (f.verdict == PictureVerdict::kRefused)
      ++refused;
    else
      ++differs;
  }
  std::printf("%zu picture%s checked: %zu refused, %zu drawn differently", items.size(),
              items.size() == 1 ? "" : "s", refused, differs);
  if (fix) std::printf(", %zu fixed", fixed);
  if (failed) std::printf(", %zu unreadable", failed);
  std::printf("\n");
  // Pictures that are only drawn differently do not fail the run; refused or unreadable ones do.
  return refused || failed ? kExitFail : kExitOk;
}

int Cells(const std::vector<std::string> &args) {
  std::vector<std::string> colour, alpha;
  bool in_alpha = false;
  // The three CELLINFO numbers default to zero.
  std::uint32_t values[3] = {0, 0, 0};
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // After --alpha, every later file name is a mask, in the same order as the pictures; only
    // names before it are pictures.
    if (a == "--alpha") {
      in_alpha = true;
    } else if (a == "--values") {
      // Takes exactly the next three arguments; "--values 1 2" at the end of the line fails as bad
      // usage.
      for (int k = 0; k < 3; ++k) {
        long long v = 0;
        if (++i >= args.size() || !ParseInt(args[i], 0, 0xFFFFFFFFll, &v))
          return Usage("--values needs three numbers from 0 to 4294967295");
        values[k] = static_cast<std::uint32_t>(v);
      }
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else if (out.empty()) {
      out = a;
    } else {
      (in_alpha ? alpha : colour).push_back(a);
    }
  }
  if (out.empty() || colour.empty()) return Usage("cells needs OUT and at least one picture");
  if (colour.size() > kCellMaxPictures) return Usage("a cell file holds at most 255 pictures");
  // With --alpha, mask i belongs to picture i, so the counts must match; three pictures and two
  // masks is bad usage.
  if (in_alpha && alpha.size() != colour.size())
    return Usage("--alpha needs one mask per picture (" + std::to_string(colour.size()) + ")");
  std::vector<CellSource> pictures(colour.size());
  for (std::size_t i = 0; i < colour.size(); ++i) {
    CellSource &p = pictures[i];
    if (!ReadInput(colour[i], &p.colour)) return kExitFail;
    DecodedImage image;
    VectorSink sink(&image);
    // The JPEG is decoded only to check it and learn its size; just p.colour, the file's own
    // bytes, is passed on to WriteCellFile.
    DecodeResult r = DecodeJpeg(p.colour.data(), p.colour.size(), sink);
    if (!r.ok())
      return Fail(colour[i] + ": not a usable JPEG picture (" + DescribeDecodeResult(r) + ")");
    if (!in_alpha) continue;
    if (!ReadInput(alpha[i], &p.alpha)) return kExitFail;
    std::vector<std::uint8_t> grey;
    int w = 0, h = 0;
    r = DecodeJpegGrey(p.alpha.data(), p.alpha.size(), &w, &h, &grey);
    if (!r.ok())
      return Fail(alpha[i] + ": not a usable JPEG mask (" + DescribeDecodeResult(r) + ")");
    // Each mask must be exactly as wide and as high as its picture.
    if (w != image.width || h != image.height)
      return Fail(alpha[i] + ": mask is " + std::to_string(w) + " x " + std::to_string(h) +
                  ", its picture " + std::to_string(image.width) + " x " +
                  std::to_string(image.height));
  }
  std::vector<std::uint8_t> file;
  std::string error;
  // Nothing is written until every picture and mask has passed, so a bad input leaves no output
  // file.
  if (WriteCellFile(pictures, in_alpha, values, &file, &error) != 0) return Fail(error);
  if (!WriteWholeFile(out, file.data(), file.size())) return Fail("cannot write " + out);
  return kExitOk;
}

} // namespace

int main(int argc, char **argv) {
  // argv[0] is dropped; what remains is the command and its arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command");
  // --help, -h and --version anywhere on the line take precedence over the command, even an
  // unknown one.
  for (const std::string &a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a == "--version") {
      std::printf("zncg %s\n", ZN_VERSION);
      return kExitOk;
    }
  }
  // The first argument is always the command; "zncg --fix check" is an unknown command.
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "encode") return Encode(args);
  if (command == "decode") return Decode(args);
  if (command == "info") return Info(args);
  if (command == "cells") return Cells(args);
  if (command == "check") return Check(args);
  return Usage("unknown command '" + command + "'");
}
