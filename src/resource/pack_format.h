// The .zpf pack archive format and the single-file game layout, shared by the engine, znpack
// and the tests. Everything here must match on both sides: change a constant and every
// archive written before stops loading.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zn {

// -- archive header -------------------------------------------------------------------------
constexpr char kPackMagic[4] = {'Z', 'P', 'F', '\0'};
constexpr std::uint32_t kPackVersion = 554;     // written by our tools
constexpr std::uint32_t kPackMinVersion = 234;  // oldest version the reader accepts
constexpr std::size_t kPackHeaderSize = 32;     // magic, version, count, table size, reserved
constexpr std::size_t kPackEntryFixedSize = 27; // hash, length byte, type, member header
constexpr std::size_t kPackMemberHeaderSize = 21;
constexpr std::size_t kPackMaxNameLength = 255;

// -- reader limits ---------------------------------------------------------------------------
constexpr int kMaxPackArchives = 100;
constexpr std::uint32_t kMaxPackEntries = 100000;
constexpr int kMaxWalkFolders = 1000;
constexpr int kMaxWalkDepth = 32;
constexpr int kPackFolderDepth = 1; // only "." and its "pac" subfolder are searched

// -- member compression and repair data ------------------------------------------------------
constexpr std::uint8_t kMemberStored = 0;
constexpr std::uint8_t kMemberZlib = 1;
constexpr std::uint32_t kRepairBlockSize = 1024; // also the parity size
constexpr std::size_t kRepairHeaderSize = 8;     // parity size, block count

// -- name scrambling -------------------------------------------------------------------------
constexpr std::uint8_t kNameKey = 0xA7;

// The length permutation: the identity with these pairs swapped. Being a product of disjoint
// swaps it is its own inverse, which the encoder relies on.
constexpr std::array<std::uint8_t, 256> MakeNameLengthTable() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<std::uint8_t>(i);
  constexpr std::uint8_t kPairs[6][2] = {{0x01, 0x80}, {0x05, 0x33}, {0x0C, 0xC0},
                                         {0x10, 0x41}, {0x2A, 0x95}, {0x64, 0xF0}};
  for (const auto &p : kPairs) {
    t[p[0]] = p[1];
    t[p[1]] = p[0];
  }
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kNameLengthTable = MakeNameLengthTable();

// Stored length byte -> name length.
constexpr std::size_t DecodeNameLength(std::uint8_t stored) {
  return kNameLengthTable[255 - stored];
}
// Name length (0..255) -> stored length byte.
constexpr std::uint8_t EncodeNameLength(std::size_t length) {
  return static_cast<std::uint8_t>(255 - kNameLengthTable[length & 0xFF]);
}
constexpr std::uint8_t ScrambleNameByte(std::uint8_t plain) {
  return static_cast<std::uint8_t>(~(plain ^ kNameKey));
}
constexpr std::uint8_t UnscrambleNameByte(std::uint8_t stored) {
  return static_cast<std::uint8_t>((~stored) ^ kNameKey);
}

// -- little-endian access --------------------------------------------------------------------
inline std::uint32_t LoadU32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t LoadU16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint64_t LoadU64(const std::uint8_t *p) {
  return static_cast<std::uint64_t>(LoadU32(p)) | static_cast<std::uint64_t>(LoadU32(p + 4)) << 32;
}
inline void StoreU32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU64(std::uint8_t *p, std::uint64_t v) {
  StoreU32(p, static_cast<std::uint32_t>(v));
  StoreU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The member header as stored in the entry table, behind the type code.
struct PackMemberHeader {
  std::uint8_t compression = 0;
  std::uint32_t size = 0;        // size after inflation
  std::uint32_t stored_size = 0; // stored bytes of a compressed member
  std::uint64_t data_offset = 0; // from the archive base
  std::uint32_t checksum = 0;    // MurmurHash2 (seed 0) of the stored bytes

  // Bytes occupied in the archive by the member's data.
  std::uint64_t StoredLength() const { return compression == kMemberStored ? size : stored_size; }
  static PackMemberHeader Parse(const std::uint8_t *p) {
    PackMemberHeader h;
    h.compression = p[0];
    h.size = LoadU32(p + 1);
    h.stored_size = LoadU32(p + 5);
    h.data_offset = LoadU64(p + 9);
    h.checksum = LoadU32(p + 17);
    return h;
  }
  void Write(std::uint8_t *p) const {
    p[0] = compression;
    StoreU32(p + 1, size);
    StoreU32(p + 5, stored_size);
    StoreU64(p + 9, data_offset);
    StoreU32(p + 17, checksum);
  }
};

// -- single-file games -----------------------------------------------------------------------
// The engine executable carries a 4-byte value (the length of the executable before anything
// was appended) behind this 16-byte marker; znpack finds the marker and patches the value.
constexpr std::size_t kResMarkerSize = 16;
// The marker is kept masked here so that no binary other than the engine's own data block
// holds it as plain bytes (znpack must find exactly one copy in the engine).
constexpr std::uint8_t kResMarkerMask = 0x3C;
constexpr std::uint8_t kResMarkerMasked[kResMarkerSize] = {
    0x66, 0x72, 0x63, 0x6E, 0x79, 0x6F, 0x3C, 0x66, 0x72, 0xDB, 0x0D, 0xFF, 0xA1, 0x18, 0x53, 0x84};
// The plain marker: "ZN_RES", NUL and nine bytes of our choosing.
inline std::array<std::uint8_t, kResMarkerSize> ResMarker() {
  volatile std::uint8_t mask = kResMarkerMask;
  std::array<std::uint8_t, kResMarkerSize> m{};
  for (std::size_t i = 0; i < kResMarkerSize; ++i)
    m[i] = static_cast<std::uint8_t>(kResMarkerMasked[i] ^ mask);
  return m;
}
constexpr std::uint32_t kResNothingAppended = 4;
// Header of the appended block: "ZNER", archive offset (from this header), screen-saver flag.
constexpr char kAppendedMagic[4] = {'Z', 'N', 'E', 'R'};
constexpr std::size_t kAppendedHeaderSize = 12;
// Between that header and the archive a bundle may carry the game's block-compressor plug-in,
// so that one file is the whole game: "ZNPL", u32 length, u32 MurmurHash2 (seed 0) of the
// library's bytes, then the bytes. Readers that know nothing of it skip it, since the archive
// offset already steps over it.
constexpr char kAppendedPluginMagic[4] = {'Z', 'N', 'P', 'L'};
constexpr std::size_t kAppendedPluginHeaderSize = 12;

// -- file type codes --------------------------------------------------------------------------
// `FileTypeCode` from a name's extension (compared without regard to case); 0 when unknown.
inline std::uint8_t FileTypeFromName(std::string_view name) {
  struct Ext {
    const char *ext;
    std::uint8_t code;
  };
  static constexpr Ext kExts[] = {{".bmp", 1}, {".png", 2}, {".jpg", 3}, {".gif", 4}, {".psd", 7},
                                  {".zcg", 8}, {".psb", 9}, {".wav", 5}, {".ogg", 6}};
  if (name.size() < 4) return 0;
  std::string_view tail = name.substr(name.size() - 4);
  for (const Ext &e : kExts) {
    bool eq = true;
    for (int i = 0; i < 4; ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != e.ext[i]) eq = false;
    }
    if (eq) return e.code;
  }
  return 0;
}

} // namespace zn
