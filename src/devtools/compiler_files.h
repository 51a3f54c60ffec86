// The exchange with the script compiler in the development layout: the two shared blocks'
// names and layout, and the file set of the second block. Shared by the engine's side of the
// link and by znasm's link mode, so both read and write the same bytes.
#pragma once
#include "resource/resource_state.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

// The blocks as shared-memory object names ("/" + the block's name).
inline constexpr const char *kCompilerBlockName = "/ZANOVECompilerFileMapObject";
inline constexpr const char *kCompilerFileBlockName = "/ZANOVECompilerFileMapObject2";

// The first block: 512 bytes, little-endian.
inline constexpr std::size_t kCompilerBlockSize = 512;
inline constexpr std::size_t kLinkCompiled = 0;       // u32, compiler: 1 = file set known
inline constexpr std::size_t kLinkFileBlockReady = 4; // u32, engine: 1 = second block made
inline constexpr std::size_t kLinkResult = 12;        // u8, compiler: 1 = start the game
inline constexpr std::size_t kLinkFileCount = 16;     // u32, compiler
inline constexpr std::size_t kLinkFileSetSize = 20;   // u32, compiler: 0 stands for 16
inline constexpr std::size_t kLinkVersion = 128;      // u32, engine
inline constexpr std::size_t kLinkFolder = 132;       // text, NUL-terminated within the block
inline constexpr std::uint32_t kLinkVersionNumber = 554;
// What the second block's size becomes when the compiler gives 0.
inline constexpr std::size_t kEmptyFileSetSize = 16;

// The largest file set the engine takes: as many files as a pack may hold, and 256 MiB in all.
// A compiled game is a few megabytes; anything near the 4 GiB the size field could announce is
// a broken compiler, and the engine would otherwise reserve, copy and keep all of it.
inline constexpr std::uint32_t kMaxCompilerFiles = kMaxPackEntries;
inline constexpr std::size_t kMaxCompilerFileSetSize = std::size_t{256} << 20;
// The smallest file of a set: name length, a one-byte name, size, no content.
inline constexpr std::size_t kSmallestCompilerFile = 9;
// Checks what the compiler announced at 16 and 20 (after 0 was read as 16) before any block of
// that size is made. False with the reason in `*why`.
bool CheckAnnouncedFileSet(std::uint32_t count, std::size_t size, std::string *why);

// The lock every exchange of this user runs under, for its whole length: a shared-memory
// object beside the blocks, so that all starts that could meet under the blocks' fixed names
// meet at the lock too, whatever their runtime or guard folders.
std::string CompilerLinkLockName();
// Removes objects left under the two block names, but only when no exchange runs (the lock is
// free at this moment): then nothing alive uses them. False when an exchange holds the lock.
bool RemoveLeftoverCompilerBlocks();

// Splits the second block into `count` files: for each, u32 name length, the name, u32 size,
// the content. The block comes from another program, so every length is checked against what
// is left of the block and every name against the rules of member names (1 to 255 bytes,
// "\" between folders, no empty, "." or ".." component, no NUL). Bytes after the last file are
// ignored. False with the reason in `*why` (and `*out` untouched) when anything is off.
bool ParseCompilerFileSet(const std::uint8_t *block, std::size_t size, std::uint32_t count,
                          std::vector<CompilerFile> *out, std::string *why);
// The second block's bytes for `files` (what a compiler hands over).
std::vector<std::uint8_t> BuildCompilerFileSet(const std::vector<CompilerFile> &files);

// The folder text at 132: false when it is not terminated inside the block.
bool ReadLinkFolder(const std::uint8_t *block, std::string *folder);
// Writes the folder text at 132; false when it (with its terminator) does not fit.
bool WriteLinkFolder(std::uint8_t *block, const std::string &folder);

// Little-endian fields of a block.
std::uint32_t LinkLoad32(const std::uint8_t *at);
void LinkStore32(std::uint8_t *at, std::uint32_t v);
// The two flags cross processes while both run: stores release, loads acquire.
std::uint32_t LinkLoadFlag(std::uint8_t *block, std::size_t offset);
void LinkStoreFlag(std::uint8_t *block, std::size_t offset, std::uint32_t v);

} // namespace zn
