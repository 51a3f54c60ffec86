// File set and block fields of the compiler link.
#include "devtools/compiler_files.h"

#include "platform/shared_memory.h"
#include "resource/pack_writer.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace zn {

// Builds the value byte by byte, so it works at any alignment and on any host byte order. For
// example, bytes 2A 01 00 00 give 0x12A = 298.
std::uint32_t LinkLoad32(const std::uint8_t *at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

void LinkStore32(std::uint8_t *at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The flag words are 4-byte aligned in a page-aligned mapping; the machines this runs on are
// little-endian, so the word's value is the field's value.
static_assert(std::atomic_ref<std::uint32_t>::required_alignment <= 4);

// The acquire load pairs with the other process's release store, so data written before the flag
// is visible once the flag is seen. The offset must keep the word 4-byte aligned.
std::uint32_t LinkLoadFlag(std::uint8_t *block, std::size_t offset) {
  std::uint32_t *word = reinterpret_cast<std::uint32_t *>(block + offset);
  return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
}

void LinkStoreFlag(std::uint8_t *block, std::size_t offset, std::uint32_t v) {
  std::uint32_t *word = reinterpret_cast<std::uint32_t *>(block + offset);
  std::atomic_ref<std::uint32_t>(*word).store(v, std::memory_order_release);
}

bool ParseCompilerFileSet(const std::uint8_t *block, std::size_t size, std::uint32_t count,
                          std::vector<CompilerFile> *out, std::string *why) {
  std::vector<CompilerFile> files;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string which = "file " + std::to_string(i + 1) + " of " + std::to_string(count);
    // The check is written as size - at. Because at never exceeds size, the subtraction cannot
    // wrap, and no sum can overflow.
    if (size - at < 4) {
      *why = which + ": the block ends before its name length";
      return false;
    }
    const std::uint32_t name_length = LinkLoad32(block + at);
    at += 4;
    // The length from the other program is compared with the room left, so even a huge value
    // cannot wrap the bound.
    if (name_length > size - at) {
      *why = which + ": its name runs past the end of the block";
      return false;
    }
    CompilerFile f;
    f.name.assign(reinterpret_cast<const char *>(block + at), name_length);
    at += name_length;
    std::string name_why;
    if (f.name.find('\0') != std::string::npos) {
      *why = which + ": its name holds a NUL byte";
      return false;
    }
    if (!ValidPackName(f.name, &name_why)) {
      *why = which + ": " + name_why;
      return false;
    }
    if (size - at < 4) {
      *why = which + ": the block ends before its size";
      return false;
    }
    const std::uint32_t content_size = LinkLoad32(block + at);
    at += 4;
    if (content_size > size - at) {
      *why = which + ": its content runs past the end of the block";
      return false;
    }
    f.bytes.assign(block + at, block + at + content_size);
    at += content_size;
    files.push_back(std::move(f));
  }
  *out = std::move(files);
  return true;
}

// Uses the same layout ParseCompilerFileSet reads, with files in order and no count prefix. The
// count travels separately at kLinkFileCount in the first block.
std::vector<std::uint8_t> BuildCompilerFileSet(const std::vector<CompilerFile> &files) {
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::size_t v) {
    std::uint8_t b[4];
    LinkStore32(b, static_cast<std::uint32_t>(v));
    out.insert(out.end(), b, b + 4);
  };
  for (const CompilerFile &f : files) {
    put32(f.name.size());
    out.insert(out.end(), f.name.begin(), f.name.end());
    put32(f.bytes.size());
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  }
  return out;
}

bool CheckAnnouncedFileSet(std::uint32_t count, std::size_t size, std::string *why) {
  if (count > kMaxCompilerFiles) {
    *why = "it announces " + std::to_string(count) + " files, more than the " +
           std::to_string(kMaxCompilerFiles) + " a file set may hold";
    return false;
  }
  if (size > kMaxCompilerFileSetSize) {
    *why = "it announces " + std::to_string(size) + " bytes, more than the " +
           std::to_string(kMaxCompilerFileSetSize) + " a file set may take";
    return false;
  }
  // Every file takes at least 9 bytes, so 100 files need 900. The product is widened to 64 bits so
  // that a count near the 32-bit limit cannot overflow.
  if (std::uint64_t{count} * kSmallestCompilerFile > size) {
    *why = std::to_string(count) + " files cannot fit in the " + std::to_string(size) +
           " bytes it announces";
    return false;
  }
  return true;
}

std::string CompilerLinkLockName() {
  // The user id in the name gives each user a separate lock.
  return std::string(kCompilerBlockName) + ".lock." + std::to_string(getuid());
}

bool RemoveLeftoverCompilerBlocks() {
  bool busy = false;
  // Only a lock taken at this moment shows that no exchange runs. When the lock is busy, the
  // objects are left alone.
  auto lock = SharedLock::TryTake(CompilerLinkLockName(), &busy, nullptr);
  if (!lock) return false;
  RemoveSharedBlock(kCompilerBlockName);
  RemoveSharedBlock(kCompilerFileBlockName);
  return true;
}

bool ReadLinkFolder(const std::uint8_t *block, std::string *folder) {
  const char *text = reinterpret_cast<const char *>(block + kLinkFolder);
  const std::size_t room = kCompilerBlockSize - kLinkFolder;
  // Searches the whole tail of the block for a terminator. Text that fills the tail without a NUL
  // is refused rather than read past the end.
  const void *end = std::memchr(text, 0, room);
  if (!end) return false;
  folder->assign(text, static_cast<const char *>(end) - text);
  return true;
}

bool WriteLinkFolder(std::uint8_t *block, const std::string &folder) {
  const std::size_t room = kCompilerBlockSize - kLinkFolder;
  // Room is 512 - 132 = 380, so at most 379 bytes of text fit with the terminator. The tail is
  // zeroed first so that no older text follows the new terminator.
  if (folder.size() + 1 > room || folder.find('\0') != std::string::npos) return false;
  std::memset(block + kLinkFolder, 0, room);
  std::memcpy(block + kLinkFolder, folder.data(), folder.size());
  return true;
}

} // namespace zn
