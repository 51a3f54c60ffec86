// Finding and loading a game file across its sources (loose files, packs, appended data,
// memory caches).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct Engine;

// Loads the game file `name` ("znbin\zne.zbn"-style) into `out`. Returns 0 on success; when
// the file is absent returns -1 without reporting (callers report with their own code).
int LoadResourceFile(Engine& e, const std::string& name, std::vector<std::uint8_t>* out);

} // namespace zn
