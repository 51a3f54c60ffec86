/*
 * Chooses and drives one of two compressors for each kind of data. UsesPlugin routes only
 * save-variable data to the libzuvuz plug-in; everything else goes to zlib at the level ZlibLevel
 * gives. The load functions reset a CompressorPlugin, open the library from a folder or from
 * memory, and fill its entry points. CompressBound, Compress and Expand then call those entry
 * points. An entry point they need that is missing stays null, and they return status -100 or a
 * bound of 0 instead of calling it.
 */
#include "persist/compression.h"

#include "base/error_report.h"
#include "platform/process.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <zlib.h>

namespace zn {

bool UsesPlugin(CompressKind kind) {
  // Variable data in save records goes through the plug-in; everything else through zlib.
  return kind == CompressKind::kSaveVariables;
}

int ZlibLevel(CompressKind kind) {
  switch (kind) {
  case CompressKind::kSaveLayerImage:
    // Level 9 for layer images and 1 for memory slots; other zlib kinds take zlib's default level.
    return 9;
  case CompressKind::kMemorySlot:
    return 1;
  default:
    return Z_DEFAULT_COMPRESSION;
  }
}

namespace {

// Takes the entry points of a loaded plug-in, naming each one that is missing.
void TakeEntryPoints(std::unique_ptr<DynamicLibrary> lib, CompressorPlugin *plugin) {
  // Symbol yields null for a name the library lacks. A missing ZUVuz_CompressedLength is not
  // announced, but Compress and CompressBound then refuse to work.
  plugin->compressed_length =
      reinterpret_cast<ZuvuzCompressedLengthFn>(lib->Symbol("ZUVuz_CompressedLength"));
  plugin->compress = reinterpret_cast<ZuvuzCompressFn>(lib->Symbol("ZUVuz_Compress"));
  plugin->uncompressed_length =
      reinterpret_cast<ZuvuzUncompressedLengthFn>(lib->Symbol("ZUVuz_UncompressedLength"));
  plugin->uncompress = reinterpret_cast<ZuvuzUncompressFn>(lib->Symbol("ZUVuz_Uncompress"));
  const char *caption_utf8 = "エラー";
  if (!plugin->uncompress)
    ShowMessageText(Sjis(caption_utf8).c_str(), Sjis("ZUVuz_Uncompress が見つかりません。"));
  if (!plugin->compress)
    ShowMessageText(Sjis(caption_utf8).c_str(), Sjis("ZUVuz_Compress が見つかりません。"));
  if (!plugin->uncompressed_length)
    ShowMessageText(Sjis(caption_utf8).c_str(),
                    Sjis("ZUVuz_UncompressedLength が見つかりません。"));
  // The library is kept even when entry points are missing, so the ones found stay callable.
  plugin->library = std::move(lib);
}

} // namespace

void ReportCompressorLoadFailure(int code, const std::string &text_utf8, CompressorPlugin *plugin) {
  std::string text;
  // Text that has no Shift-JIS form is shown as "?".
  if (!SjisFromUtf8(text_utf8, &text)) text = "?";
  ShowMessage(Sjis("エラー").c_str(),
              std::string(kCompressorPluginName) +
                  Sjis(" エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s"),
              code, text);
  plugin->load_attempted = true;
  plugin->load_failed = true;
}

int LoadCompressorFrom(const std::string &folder, CompressorPlugin *plugin) {
  *plugin = CompressorPlugin{};
  plugin->load_attempted = true;
  // An empty folder means the current folder.
  std::string path = (folder.empty() ? std::string(".") : folder) + "/" + kCompressorPluginName;
  std::string error;
  // errno is cleared so that the reported number comes from this open; it stays 0 if the open sets
  // none.
  errno = 0;
  std::unique_ptr<DynamicLibrary> lib = DynamicLibrary::Open(path, &error);
  if (!lib) {
    ReportCompressorLoadFailure(errno, error, plugin);
    return -1;
  }
  TakeEntryPoints(std::move(lib), plugin);
  return 0;
}

int LoadCompressorFromMemory(const std::uint8_t *bytes, std::size_t length,
                             CompressorPlugin *plugin) {
  *plugin = CompressorPlugin{};
  plugin->load_attempted = true;
  std::string error;
  errno = 0;
  std::unique_ptr<DynamicLibrary> lib =
      DynamicLibrary::OpenFromMemory(bytes, length, kCompressorPluginName, &error);
  if (!lib) {
    ReportCompressorLoadFailure(errno, error, plugin);
    return -1;
  }
  TakeEntryPoints(std::move(lib), plugin);
  plugin->embedded = true;
  return 0;
}

std::size_t CompressBound(const CompressorPlugin &plugin, CompressKind kind, std::size_t length) {
  if (UsesPlugin(kind)) {
    // The plug-in takes 32-bit lengths, so longer input gets a bound of 0, which Compress turns
    // into -101.
    if (!plugin.compressed_length || length > UINT32_MAX) return 0;
    return plugin.compressed_length(static_cast<std::uint32_t>(length));
  }
  return compressBound(static_cast<uLong>(length));
}

int Compress(const CompressorPlugin &plugin, CompressKind kind, const std::uint8_t *data,
             std::size_t length, std::vector<std::uint8_t> *out) {
  if (UsesPlugin(kind)) {
    if (!plugin.compress || !plugin.compressed_length) return -100;
    std::size_t bound = CompressBound(plugin, kind, length);
    if (bound == 0) return -101;
    out->resize(bound);
    // written carries the buffer capacity in and the plug-in's output length out; a length above
    // the bound is rejected as -102.
    std::uint32_t written = static_cast<std::uint32_t>(bound);
    int status = plugin.compress(data, static_cast<std::uint32_t>(length), out->data(), &written);
    if (status != 0 || written > bound) {
      out->clear();
      return status != 0 ? status : -102;
    }
    out->resize(written);
    return 0;
  }
  // zlib's worst-case bound goes in and the bytes produced come out; the vector is then shrunk to
  // that length.
  uLongf written = compressBound(static_cast<uLong>(length));
  out->resize(written);
  int rc = compress2(out->data(), &written, data, static_cast<uLong>(length), ZlibLevel(kind));
  if (rc != Z_OK) {
    out->clear();
    return rc;
  }
  out->resize(written);
  return 0;
}

int Expand(const CompressorPlugin &plugin, CompressKind kind, const std::uint8_t *stored,
           std::size_t stored_length, std::uint8_t *out, std::size_t expected) {
  // Both paths take 32-bit lengths, so larger sizes fail with -101 before any call.
  if (stored_length > UINT32_MAX || expected > UINT32_MAX) return -101;
  if (UsesPlugin(kind)) {
    if (!plugin.uncompress) return -100;
    std::uint32_t written = static_cast<std::uint32_t>(expected);
    int status =
        plugin.uncompress(stored, static_cast<std::uint32_t>(stored_length), out, &written);
    if (status != 0) return status;
    // An output of any other length fails: expecting 100 bytes but getting 96 gives -102.
    return written == expected ? 0 : -102;
  }
  uLongf written = static_cast<uLongf>(expected);
  int rc = uncompress(out, &written, stored, static_cast<uLong>(stored_length));
  if (rc != Z_OK) return rc;
  return written == expected ? 0 : -102;
}

} // namespace zn
