// FILE and FILEQUERY. Names come from scripts written for a case-insensitive file system: they
// are lower-cased with backslash separators, then matched against the disk without regard to
// case. Everything FILE writes (images, copies) replaces its target atomically, so a crash or
// a full disk leaves the old file whole.
#include "system/file_commands.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "platform/files.h"
#include "platform/jpeg_write.h"
#include "platform/png_write.h"
#include "platform/process.h"
#include "platform/safe_write.h"
#include "platform/text.h"
#include "resource/name_utils.h"
#include "resource/resource_lookup.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/variables.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace zn {
namespace {

// The gamma recorded in written PNG files: the pixels are meant for a 2.2 display.
constexpr double kPngGamma = 1.0 / 2.2;

// A script's file or folder name as FILE treats it: lower case, backslash separators.
std::string ScriptName(const char *text) {
  return SwapSeparators(LowerSjis(text), '/', '\\');
}

std::string GameBase(const Engine &e) {
  return e.core.game_folder.empty() ? std::string(".") : e.core.game_folder;
}

// Where a name lies on disk: relative to the game folder, or absolute after a leading
// separator; existing components are matched without regard to case.
std::string DiskPath(const Engine &e, const std::string &name) {
  const bool absolute = !name.empty() && name[0] == '\\';
  return ResolveGamePath(absolute ? std::string("/") : GameBase(e), name);
}

bool IsFolder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing level of `folder` (existing ones, in any case, are reused).
void CreateFolders(const Engine &e, const std::string &folder) {
  const bool absolute = !folder.empty() && folder[0] == '\\';
  std::string name = folder;
  if (absolute) name[0] = '/';
  std::string path;
  // The write-path mapping creates the levels above the last one; the last is ours to make.
  if (!ResolveWritePath(absolute ? std::string("/") : GameBase(e), name, &path)) return;
  if (!IsFolder(path)) mkdir(path.c_str(), 0777);
}

bool CopyFileAtomically(const std::string &from, const std::string &to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE *in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  const bool ok = ReplaceFileWith(to, [in](std::FILE *out, std::string *error) {
    char buf[65536];
    for (;;) {
      const std::size_t n = std::fread(buf, 1, sizeof buf, in);
      if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
        *error = "write failed";
        return false;
      }
      if (n < sizeof buf) break;
    }
    if (std::ferror(in)) {
      *error = "read failed";
      return false;
    }
    return true;
  });
  std::fclose(in);
  return ok;
}

ImageFileFormat SelectedFormat() {
  ImageFileFormat f = ImageFileFormat::kPng;
  if (ArgInt(arg::file::kBmp, 0) == 1) f = ImageFileFormat::kBmp;
  if (ArgInt(arg::file::kPng, 0) == 1) f = ImageFileFormat::kPng;
  if (ArgInt(arg::file::kJpeg, 0) == 1) f = ImageFileFormat::kJpeg;
  return f;
}

// Writes the layer of arguments 10 and 11 into file `name`. 0, or -1 after a report or a
// message box.
int WriteLayerImage(Engine &e, const std::string &name) {
  LayerTarget t;
  if (ResolveLayerArgs(e, arg::file::kLayer, arg::file::kLayerno, &t) < 0) return -1;
  if (!t.node || !t.layer)
    return ReportError(err::kMissingAlias, 1, CommandName(cmd::kFile), t.resolved);
  Layer &l = *t.layer;
  const ImageFileFormat format = SelectedFormat();
  const int quality =
      ImageQuality(format, Given(arg::file::kQuality), ArgInt(arg::file::kQuality, 0));
  const std::string file_name = ImageFileName(name, format);
  const std::string path = DiskPath(e, file_name);
  // The layer's own image: the drawn buffer is chosen (toned or not) only while composing.
  std::uint8_t *pixels = l.source_pixels;
  if (!pixels || l.width <= 0 || l.height <= 0) return 0; // nothing to write

  const int stride = l.width * 4;
  std::string error;
  switch (format) {
  case ImageFileFormat::kBmp: {
    const std::vector<std::uint8_t> bytes = EncodeBmp24(pixels, l.width, l.height, stride);
    if (!ReplaceFileAtomically(path, bytes.data(), bytes.size(), &error)) {
      ShowMessage("", "File Create Error.");
      return -1;
    }
    return 0;
  }
  case ImageFileFormat::kPng: {
    // A layer drawn without its alpha channel is written opaque, and keeps that alpha after.
    if (!l.use_alpha) {
      const std::size_t count =
          static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height);
      for (std::size_t i = 0; i < count; ++i)
        pixels[i * 4 + 3] = 255;
    }
    PngOptions options;
    options.level = quality;
    options.all_filters = true;
    options.gamma = kPngGamma;
    if (!WritePngBgra(path, pixels, l.width, l.height, stride, options, &error)) {
      ShowMessage("", "[SavePNG] File Create Error.\r\n\r\n%s", file_name);
      return -1;
    }
    return 0;
  }
  case ImageFileFormat::kJpeg:
    if (!WriteJpegBgra(path, pixels, l.width, l.height, stride, quality, &error)) {
      ShowMessage("", "File Create Error.");
      return -1;
    }
    return 0;
  }
  return 0;
}

// "scheme:...": a letter, then letters, digits, '+', '-' or '.', then a colon.
bool IsAddress(const std::string &name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    if (ch == ':') return true;
    if (!std::isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return false;
  }
  return false;
}

// Opens argument 0 with the desktop; `wait` blocks until the started program ends.
void OpenFile(const Engine &e, const std::string &name, bool wait) {
  if (name.empty()) return;
  std::string target = DiskPath(e, name);
  if (access(target.c_str(), F_OK) != 0) {
    // Not a file here: an address or a name for the desktop to make sense of. A relative name
    // goes as "./NAME", so that the opener never takes one that begins with '-' for an option.
    target = SwapSeparators(Utf8FromSjis(name), '\\', '/');
    if (!IsAddress(target) && target[0] != '/') target = "./" + target;
  }
  const std::string params = Utf8FromSjis(ArgText(arg::file::kParams));
  if (e.platform)
    e.platform->OpenOnDesktop(target, params, wait);
  else
    ShellOpen(target, params, wait);
}

} // namespace

std::string ImageFileName(const std::string &name, ImageFileFormat format) {
  const char *ext = format == ImageFileFormat::kBmp   ? ".bmp"
                    : format == ImageFileFormat::kPng ? ".png"
                                                      : ".jpg";
  return EndsWithNoCase(name, ext) ? name : name + ext;
}

int ImageQuality(ImageFileFormat format, bool given, std::int64_t value) {
  if (format == ImageFileFormat::kJpeg) {
    if (!given) return 90;
    return value < 1 ? 1 : value > 100 ? 100 : static_cast<int>(value);
  }
  if (!given) return 5;
  return value < 0 ? 0 : value > 9 ? 9 : static_cast<int>(value);
}

std::vector<std::uint8_t> EncodeBmp24(const std::uint8_t *bgra, int width, int height, int stride) {
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t pixel_bytes = row_bytes * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> out(54 + pixel_bytes, 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(54 + pixel_bytes));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t *src =
        bgra + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(stride);
    std::uint8_t *dst = out.data() + 54 + static_cast<std::size_t>(y) * row_bytes;
    for (int x = 0; x < width; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  return out;
}

Step CmdFile() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kFile)) return Step::kError;
  const std::string a = ScriptName(ArgText(arg::file::kFile));
  const std::string b = ScriptName(ArgText(arg::file::kDest));
  std::string folder = ScriptName(ArgText(arg::file::kFolder));
  if (Given(arg::file::kFolder) && (folder.empty() || folder.back() != '\\')) folder += '\\';

  const struct {
    int id;
    int kind;
  } preloads[] = {{arg::file::kPreloadimage, kKindImage}, {arg::file::kPreloadsound, kKindSound}};
  for (const auto &p : preloads) {
    if (!Given(p.id)) continue;
    const std::int64_t list = ArgInt(p.id, 0);
    // The lists are a fixed four; any other number would index past them.
    if (list < 1 || list > kMemoryCacheLists)
      return Fail(ReportError(err::kRange, 1, CommandName(cmd::kFile),
                              ArgumentName(cmd::kFile, p.id), list, 1, kMemoryCacheLists));
    if (PreloadCachedFile(e, static_cast<int>(list - 1), a, p.kind) < 0) return Step::kError;
  }
  if (Given(arg::file::kLayer) && WriteLayerImage(e, a) < 0) return Step::kError;
  // Folder, copy, delete and open failures are not the script's business: they stay silent.
  if (Given(arg::file::kMkdir) && Given(arg::file::kFolder)) CreateFolders(e, folder);
  if (Given(arg::file::kCopy) && !a.empty() && !b.empty())
    CopyFileAtomically(DiskPath(e, a), DiskPath(e, b));
  if (Given(arg::file::kDelete)) {
    if (Given(arg::file::kFile) && !a.empty()) {
      const std::string path = DiskPath(e, a);
      if (!IsFolder(path)) unlink(path.c_str());
    }
    if (Given(arg::file::kFolder)) rmdir(DiskPath(e, folder).c_str());
  }
  if (Given(arg::file::kOpen)) OpenFile(e, a, false);
  if (Given(arg::file::kOpenwait)) OpenFile(e, a, true);
  return Step::kNext;
}

Step CmdFileQuery() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kFileQuery)) return Step::kError;
  // The name comes from the last of the four name arguments given.
  int source = -1;
  for (int id : {arg::file_query::kFolder, arg::file_query::kFile, arg::file_query::kImage,
                 arg::file_query::kSound})
    if (Given(id)) source = id;
  const std::string name = LowerSjis(source >= 0 ? ArgText(source) : "");
  const ResultVariable result{e, Arg(arg::file_query::kResult)};
  if (Given(arg::file_query::kExists)) {
    bool exists = false;
    if (source == arg::file_query::kFolder) {
      exists = IsFolder(DiskPath(e, SwapSeparators(name, '/', '\\')));
    } else if (source == arg::file_query::kFile) {
      FileRecord rec;
      exists = ProbeFile(e, name, &rec, false) > 0;
    } else if (source >= 0) {
      FileRecord rec;
      std::string full;
      const int kind = source == arg::file_query::kImage ? kKindImage : kKindSound;
      exists = FindByBaseName(e, &rec, &full, name, kind) == 0;
    }
    if (result.Int(exists ? 1 : 0) < 0) return Step::kError;
  }
  if (Given(arg::file_query::kSize)) {
    std::int64_t size = 0;
    if (source == arg::file_query::kFile) {
      struct stat st {};
      const std::string path = DiskPath(e, SwapSeparators(name, '/', '\\'));
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
    }
    if (result.Int(size) < 0) return Step::kError;
  }
  if (Given(arg::file_query::kProgram)) {
    std::string program;
    if (source >= 0 && source != arg::file_query::kFolder)
      program = SjisFromUtf8Lossy(AssociatedProgram(DiskPath(e, SwapSeparators(name, '/', '\\'))));
    if (result.Text(program) < 0) return Step::kError;
  }
  return Step::kNext;
}

} // namespace zn
