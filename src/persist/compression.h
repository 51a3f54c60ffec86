// The two compressors: zlib and the block-compressor plug-in (libzuvuz), loaded at start-up
// from beside the engine executable. Which one a kind of data uses is fixed per kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

class DynamicLibrary;
struct Engine;

// Kinds of compressed data; each has its method fixed by the build (see kCompressionMethods).
enum class CompressKind { kPackMember, kSaveVariables, kSaveLayerImage, kMemorySlot };

// The plug-in's entry points (plain C calling convention on this platform).
using ZuvuzCompressedLengthFn = std::uint32_t (*)(std::uint32_t source_length);
using ZuvuzCompressFn = std::int32_t (*)(const void *source, std::uint32_t source_length,
                                         void *output, std::uint32_t *output_length);
using ZuvuzUncompressedLengthFn = std::uint32_t (*)(const void *source,
                                                    std::uint32_t source_length);
using ZuvuzUncompressFn = std::int32_t (*)(const void *source, std::uint32_t source_length,
                                           void *output, std::uint32_t *output_length);

// Plug-in state: the library and its four entry points (null when missing).
struct CompressorPlugin {
  std::shared_ptr<DynamicLibrary> library;
  ZuvuzCompressedLengthFn compressed_length = nullptr;
  ZuvuzCompressFn compress = nullptr;
  ZuvuzUncompressedLengthFn uncompressed_length = nullptr;
  ZuvuzUncompressFn uncompress = nullptr;
  bool load_attempted = false;
  bool load_failed = false; // start-up ends after the pack index when set
  bool embedded = false;    // loaded from the copy inside a single-file game
};

// File name of the plug-in beside the executable.
constexpr const char *kCompressorPluginName = "libzuvuz.so";

// True when the kind uses the plug-in in this build, false for zlib.
bool UsesPlugin(CompressKind kind);
// zlib level for the kinds that use zlib.
int ZlibLevel(CompressKind kind);

// Loads the plug-in from `folder` (the executable's folder) into `plugin`, showing the
// start-up messages for a load failure or a missing entry point. Returns 0, or -1 when the
// library could not be loaded.
int LoadCompressorFrom(const std::string &folder, CompressorPlugin *plugin);
// Loads the plug-in from the bytes a single-file game carries (the game's own plug-in, trusted
// as the loose file beside the engine would be), with the same messages. Returns 0 or -1.
int LoadCompressorFromMemory(const std::uint8_t *bytes, std::size_t length,
                             CompressorPlugin *plugin);
// Shows the load-failure message (error number and the system's text, in UTF-8) and marks the
// plug-in as failed, so that the start-up ends after the pack index.
void ReportCompressorLoadFailure(int code, const std::string &text_utf8, CompressorPlugin *plugin);

// Largest output Compress can produce for `length` bytes of `kind`; 0 when it can't say.
std::size_t CompressBound(const CompressorPlugin &plugin, CompressKind kind, std::size_t length);
// Compresses with the kind's method into `out` (resized to the bytes written). Returns 0, or a
// non-zero status (zlib's code, or the plug-in's status; -100 when the plug-in is missing).
int Compress(const CompressorPlugin &plugin, CompressKind kind, const std::uint8_t *data,
             std::size_t length, std::vector<std::uint8_t> *out);
// Expands `stored` into exactly `expected` bytes at `out` (capacity `expected`). Returns 0, or
// a non-zero status; a result that is not exactly `expected` bytes long is a failure.
int Expand(const CompressorPlugin &plugin, CompressKind kind, const std::uint8_t *stored,
           std::size_t stored_length, std::uint8_t *out, std::size_t expected);

} // namespace zn
