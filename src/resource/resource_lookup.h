// Finding and loading a game file across its four sources: the memory cache, the compiler
// file set, pack archives and loose files under the game folder.
#pragma once
#include "resource/file_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct Engine;

// Probe numbers of `SourceOrder`.
enum ProbeNumber : std::uint8_t {
  kProbeMemory = 0,
  kProbeCompiler = 1,
  kProbePack = 2,
  kProbeLoose = 3
};
// Kinds for FindByBaseName.
enum FileKind { kKindImage = 0, kKindSound = 1, kKindAny = 9 };

// Loads the game file `name` ("znbin\zne.zbn"-style) into `out`, searching every source in
// the current order. Returns 0 on success; -1 when the file is absent and -2 when a pack
// archive can't be opened, both without a report (callers report 104060 / 901040 with their
// own name); -3 when reading failed after the source reported its own error.
int LoadResourceFile(Engine &e, const std::string &name, std::vector<std::uint8_t> *out);

// The four probe numbers in the order the sources are tried now.
void CurrentSourceOrder(const Engine &e, std::uint8_t order[4]);
// Clears the record's state and type and probes the sources in order. Returns the source
// (1..4), 0 when none has the file, negative when a probe failed (-2: archive won't open).
// With `want_type`, a loose file gets its type code from its extension.
int ProbeFile(Engine &e, const std::string &name, FileRecord *rec, bool want_type);
// Loads what ProbeFile found into rec->data / rec->size. Returns 0, or -2 / -3 after a
// message; -1 without a message for a record that found nothing.
int LoadFile(Engine &e, FileRecord *rec, const std::string &name);
// Probe and load with the usual reports: 104060 absent, 104010 probe error, 901040 archive
// won't open (all with `name`). Returns 0, or -1 after reporting.
int ReadGameFile(Engine &e, const std::string &name, FileRecord *rec, bool with_location);

// Lower-cases and cleans a requested name: "/" or "\" separators, "." and ".." resolved, a
// leading ":" dropped; the result uses "\".
std::string NormaliseFileName(const std::string &name);
// Finds `requested` by base name for `kind`, trying the configured extension orders when the
// name has no extension of its kind. Returns 0 (found: record filled, `*full_name` set), 1
// when not found, -1 on a probe error.
int FindByBaseName(Engine &e, FileRecord *rec, std::string *full_name, const std::string &requested,
                   int kind);

// Memory cache lists (filled by script commands). Add replaces nothing: a name already in the
// list keeps its first entry. Returns false when the list is full or the name too long.
bool AddCachedFile(Engine &e, int list, const std::string &name, std::vector<std::uint8_t> bytes);
void ClearCacheList(Engine &e, int list);
// Preloads game file `name` (as found by FindByBaseName with `kind`) into cache list 0..3: a
// file already in that list moves to its end; otherwise it is loaded and appended, the oldest
// entry dropped when the list is full. 0 (also when the file doesn't exist), or -1 after a
// reported lookup or read error.
int PreloadCachedFile(Engine &e, int list, const std::string &name, int kind);

} // namespace zn
