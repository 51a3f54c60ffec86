// .zcg reading and writing.
#include "graphics/image_zcg.h"

#include "base/worker_pool.h"
#include "graphics/image_bytes.h"
#include "graphics/image_decode.h"
#include "persist/compression.h"

#include <cstring>
#include <zlib.h>

namespace zn {

// Copies the fields to *out before validating them, so a caller sees what the file claimed even
// when the result is an error. The size test comes first so that neither the magic comparison nor
// the loads read past `data`.
int ParseZcgHeader(const std::uint8_t *data, std::size_t size, ZcgHeader *out) {
  if (size < kZcgHeaderSize || std::memcmp(data, kZcgMagic, 4) != 0) return -1;
  ZcgHeader h;
  h.width = LoadI32(data + kZcgWidthOffset);
  h.height = LoadI32(data + kZcgHeightOffset);
  h.method = LoadI32(data + kZcgMethodOffset);
  h.expanded[0] = LoadU32(data + kZcgPart1Offset);
  h.stored[0] = LoadU32(data + kZcgPart1Offset + 4);
  h.expanded[1] = LoadU32(data + kZcgPart2Offset);
  h.stored[1] = LoadU32(data + kZcgPart2Offset + 4);
  *out = h;
  if (h.width > kMaxImageSide || h.height > kMaxImageSide || h.width <= 0 || h.height <= 0)
    return kErrImageSize;
  if (h.method < kZcgStored || h.method > kZcgPlugin) return -1;
  // The picture size and both sums are taken in 64 bits so that two large 32-bit part sizes cannot
  // wrap around to a value that passes. For example, 0xFFFFFFFF + 1 would otherwise become 0.
  std::uint64_t picture =
      std::uint64_t{4} * static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
  if (std::uint64_t{h.expanded[0]} + h.expanded[1] != picture) return -1;
  // This subtraction cannot underflow, because the first check already required size >=
  // kZcgHeaderSize. The stored parts lie back to back right after the header.
  if (std::uint64_t{h.stored[0]} + h.stored[1] > size - kZcgHeaderSize) return -1;
  if (h.method == kZcgStored && (h.stored[0] != h.expanded[0] || h.stored[1] != h.expanded[1]))
    return -1;
  return 0;
}

// Returns 0, -1 for a size mismatch or an unknown method, -100 for a missing plug-in, or the
// status zlib or the plug-in reports.
int ExpandZcgPart(int method, const CompressorPlugin *plugin, const std::uint8_t *stored,
                  std::size_t stored_length, std::uint8_t *out, std::size_t expected) {
  // An empty part succeeds before the method is examined, so neither zlib nor the plug-in is
  // called for it. This matches the encoder, which leaves an empty plug-in part with no stored
  // bytes.
  if (expected == 0) return 0;
  switch (method) {
  case kZcgStored:
    if (stored_length != expected) return -1;
    std::memcpy(out, stored, expected);
    return 0;
  case kZcgZlib: {
    // `written` goes in as the capacity and comes back as the length actually produced, so output
    // shorter than `expected` is reported as -1.
    uLongf written = static_cast<uLongf>(expected);
    int rc = uncompress(out, &written, stored, static_cast<uLong>(stored_length));
    if (rc != Z_OK) return rc;
    return written == expected ? 0 : -1;
  }
  case kZcgPlugin: {
    if (!plugin || !plugin->uncompress) return -100;
    std::uint32_t written = static_cast<std::uint32_t>(expected);
    int status =
        plugin->uncompress(stored, static_cast<std::uint32_t>(stored_length), out, &written);
    if (status != 0) return status;
    return written == expected ? 0 : -1;
  }
  default:
    return -1;
  }
}

namespace {

// One part of a picture expanded by a worker.
struct ZcgPart {
  int method;
  const CompressorPlugin *plugin;
  const std::uint8_t *stored;
  std::size_t stored_length;
  std::uint8_t *out;
  std::size_t expected;
  // Starts as failure, so a part whose job never wrote a result is reported as an error.
  int status = -1;
};

// Each job writes only its own part's output range and status, so the two workers share no state.
void ExpandPartJob(ZcgPart &p, int /*worker*/) {
  p.status = ExpandZcgPart(p.method, p.plugin, p.stored, p.stored_length, p.out, p.expected);
}

} // namespace

DecodeResult DecodeZcg(const std::uint8_t *data, std::size_t size, ImageSink &sink,
                       const DecodeEnvironment &env) {
  ZcgHeader h;
  int parsed = ParseZcgHeader(data, size, &h);
  // An out-of-range size keeps its own code. Every other kind of header damage becomes the single
  // check message.
  if (parsed == kErrImageSize) return {kErrImageSize, nullptr};
  if (parsed != 0) return {kDecodeMessage, kZcgCheckError};
  std::uint8_t *out = sink.Allocate(h.width, h.height);
  if (!out) return {kDecodeSinkRefused, nullptr};
  sink.use_alpha = true;

  // Part 2 is read right after part 1's stored bytes and written at offset expanded[0], the row
  // boundary the encoder split at.
  const std::uint8_t *stored[2] = {data + kZcgHeaderSize, data + kZcgHeaderSize + h.stored[0]};
  std::uint8_t *target[2] = {out, out + h.expanded[0]};
  int status[2] = {0, 0};
  WorkerPool *pool = env.workers;
  // The parallel path needs two running workers. Both waits must finish before `parts`, which
  // lives on this stack, goes out of scope or its status is read.
  if (pool && pool->Running() && pool->Count() >= 2) {
    ZcgPart parts[2];
    for (int i = 0; i < 2; ++i)
      parts[i] = {h.method, env.plugin, stored[i], h.stored[i], target[i], h.expanded[i]};
    pool->Dispatch(0, MakeJob<ExpandPartJob>(&parts[0]));
    pool->Dispatch(1, MakeJob<ExpandPartJob>(&parts[1]));
    pool->WaitDone(0);
    pool->WaitDone(1);
    // A part that failed to expand would leave stale bytes in the picture: report it as the
    // single-threaded path does.
    status[0] = parts[0].status;
    status[1] = parts[1].status;
  } else {
    status[0] =
        ExpandZcgPart(h.method, env.plugin, stored[0], h.stored[0], target[0], h.expanded[0]);
    // Part 2 is skipped once part 1 has failed. status[1] then stays 0, so the part-1 error is the
    // one reported on both paths.
    if (status[0] == 0)
      status[1] =
          ExpandZcgPart(h.method, env.plugin, stored[1], h.stored[1], target[1], h.expanded[1]);
  }
  if (status[0] != 0) return {kDecodeMessage, kZcgPart1Error};
  if (status[1] != 0) return {kDecodeMessage, kZcgPart2Error};
  return {};
}

int EncodeZcg(const std::uint8_t *bgra, int width, int height, ZcgMethod method, int split_rows,
              const CompressorPlugin *plugin, std::vector<std::uint8_t> *out, std::string *error) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    *error = "picture size out of range (1..8192)";
    return -1;
  }
  // For example, height 5 gives 2 rows to part 1 and 3 to part 2. The clamp below may leave part 2
  // empty.
  if (split_rows < 0) split_rows = height / 2;
  if (split_rows > height) split_rows = height;
  std::size_t row = static_cast<std::size_t>(width) * 4;
  std::size_t part_len[2] = {row * static_cast<std::size_t>(split_rows),
                             row * static_cast<std::size_t>(height - split_rows)};
  const std::uint8_t *part_src[2] = {bgra, bgra + part_len[0]};
  std::vector<std::uint8_t> stored[2];
  for (int i = 0; i < 2; ++i) {
    switch (method) {
    case kZcgStored:
      stored[i].assign(part_src[i], part_src[i] + part_len[i]);
      break;
    case kZcgZlib: {
      // The buffer is sized to zlib's worst case. compress2 replaces `n` with the real length, and
      // the resize below trims to it.
      uLongf n = compressBound(static_cast<uLong>(part_len[i]));
      stored[i].resize(n);
      int rc = compress2(stored[i].data(), &n, part_src[i], static_cast<uLong>(part_len[i]),
                         Z_BEST_COMPRESSION);
      if (rc != Z_OK) {
        *error = "zlib compression failed";
        return -1;
      }
      stored[i].resize(n);
      break;
    }
    case kZcgPlugin: {
      if (!plugin || !plugin->compress || !plugin->compressed_length) {
        *error = "the block-compressor plug-in is not loaded";
        return -1;
      }
      // An empty part stays empty without calling the plug-in. Its stored size is written as 0,
      // and decoding takes the expected == 0 shortcut.
      if (part_len[i] == 0) break;
      std::uint32_t n = plugin->compressed_length(static_cast<std::uint32_t>(part_len[i]));
      stored[i].resize(n);
      int status = plugin->compress(part_src[i], static_cast<std::uint32_t>(part_len[i]),
                                    stored[i].data(), &n);
      // This also rejects a plug-in that reports more bytes than the buffer it was given.
      if (status != 0 || n > stored[i].size()) {
        *error = "plug-in compression failed";
        return -1;
      }
      stored[i].resize(n);
      break;
    }
    default:
      *error = "unknown method";
      return -1;
    }
  }
  // The header starts zero-filled, so the bytes between the fields written below stay 0.
  out->assign(kZcgHeaderSize, 0);
  std::memcpy(out->data(), kZcgMagic, 4);
  std::uint8_t *h = out->data();
  // The decoder reads width and height back as signed values; the range check above keeps them
  // within 1..8192.
  StoreU32(h + kZcgWidthOffset, static_cast<std::uint32_t>(width));
  StoreU32(h + kZcgHeightOffset, static_cast<std::uint32_t>(height));
  StoreU32(h + kZcgMethodOffset, static_cast<std::uint32_t>(method));
  StoreU32(h + kZcgPart1Offset, static_cast<std::uint32_t>(part_len[0]));
  StoreU32(h + kZcgPart1Offset + 4, static_cast<std::uint32_t>(stored[0].size()));
  StoreU32(h + kZcgPart2Offset, static_cast<std::uint32_t>(part_len[1]));
  StoreU32(h + kZcgPart2Offset + 4, static_cast<std::uint32_t>(stored[1].size()));
  out->insert(out->end(), stored[0].begin(), stored[0].end());
  out->insert(out->end(), stored[1].begin(), stored[1].end());
  return 0;
}

} // namespace zn
