/*
 * Builds CSVREAD's field list and CSVCOUNT's tally, each from one ScanCsv pass.
 */
#include "system/csv.h"

namespace zn {

std::vector<std::string> CsvFields(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  if (limit == 0) return out;
  ScanCsv(text, [&](const char *data, std::size_t size, bool) {
    out.emplace_back(data, size);
    // Returning false at the limit stops the scan, so a limit of 2 yields two fields.
    return out.size() < limit;
  });
  return out;
}

std::size_t CsvFieldCount(std::string_view text) {
  std::size_t n = 0;
  ScanCsv(text, [&](const char *, std::size_t, bool empty_line) {
    n += empty_line ? 0 : 1;
    return true;
  });
  return n;
}

} // namespace zn
