// The pack archive reader: finds the game's .zpf archives, merges their entry tables into the
// `PackIndex`, finds entries by name and loads members (inflate, verify, repair).
#pragma once
#include "resource/file_record.h"
#include "resource/pack_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct Engine;
struct CompressorPlugin;
class ReadOnlyFile;

// Registers one archive: reads and checks its header and appends it to `PackList`. Returns 0
// (also for a file that is not an archive: not registered, no message, but noted in
// `skipped_packs` and on standard error), -1 after a limit, version or damage error, -2 when
// it can't be opened (reported).
int RegisterPackArchive(Engine &e, const std::string &list_path, const std::string &real_path,
                        std::uint64_t base);
// Walks "." and its "pac" subfolder, registering ordinary archives and then update1..9.
int DiscoverPackArchives(Engine &e);
// Registers the archives (walk, or the appended archive alone) and builds the sorted
// `PackIndex`. The archives keep the handles opened for the build (within a share of the
// descriptor limit), so lookups and loads read through them. Returns 0, or -1 after reporting.
int BuildIndex(Engine &e);
// Finds `name` (plain-name form) in the index: 2 and the record filled when found, 0 when no
// archive holds it, -2 when an archive without a kept handle can't be opened.
int FindPackEntry(Engine &e, const std::string &name, FileRecord *rec);
// Loads the member found by FindPackEntry into the record. Returns 0, -2 (damaged data) or -3
// (can't open, no memory); each failure is reported.
int LoadPackMember(Engine &e, FileRecord *rec, const std::string &name);

// Outcome of reading one member, before it is turned into a report.
enum class MemberStatus {
  kOk,
  kBadCompression, // compression byte other than 0 or 1 (901040)
  kDamaged,        // checksum or inflation failed beyond repair, or bad offsets (104100)
  kNoMemory,       // 104030
  kBufferShort,    // inflates to more than the recorded size (900040)
  kInflateFailed,  // zlib failed otherwise (106010)
};
// Reads the member whose header is at `header_position` (from the archive base) of `f`, with
// verification, repair and inflation; reports nothing. `*repaired` tells whether the repair
// record was needed. Used by the engine and by znpack.
MemberStatus ReadPackMember(const ReadOnlyFile &f, std::uint64_t base,
                            std::uint64_t header_position, const CompressorPlugin *plugin,
                            const std::string &name, FileBuffer *out, std::uint32_t *size,
                            bool *repaired);

// One entry of an archive's table, decoded (znpack and tests).
struct PackTableEntry {
  std::uint32_t hash = 0;
  std::string name;
  std::uint8_t type = 0;
  std::uint64_t header_position = 0; // member header, from the archive base
  PackMemberHeader header;
};
// Reads and checks the header and table of the archive at `base` in `f`. False with a reason.
bool ParsePackTable(const ReadOnlyFile &f, std::uint64_t base, std::vector<PackTableEntry> *out,
                    std::string *error);

// Checks `data` against `checksum` and, when it differs, rebuilds one damaged 1024-byte block
// from `record` (a RepairRecord of `record_length` bytes; null/0 when none). Returns 0 when
// the data was sound, 1 when repaired, -1 when it can't be made sound.
int RepairStoredBytes(std::uint8_t *data, std::size_t length, std::uint32_t checksum,
                      const std::uint8_t *record, std::size_t record_length);
// Bytes of the RepairRecord for `length` stored bytes (header, checks and parity).
std::size_t RepairRecordSize(std::size_t length);

} // namespace zn
