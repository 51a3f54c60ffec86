// The message catalogue as the assembler writes it to znbin\zne.zbn (the data is
// script/message_catalogue.cpp), and the C library's error texts.
#include "script/message_catalogue.h"
#include "znasm_core.h"

namespace zn::znasm {

// Builds the table once, on the first call, from every catalogue entry not of kind kGenerated,
// keeping catalogue order. The function-local static is initialised thread-safely under C++11
// rules, and the returned reference stays valid until the program ends.
const std::vector<std::pair<std::int32_t, const char *>> &CatalogueTable() {
  static const std::vector<std::pair<std::int32_t, const char *>> table = [] {
    std::vector<std::pair<std::int32_t, const char *>> t;
    // Generated entries are left out, so the table can be shorter than kMessageCatalogueSize, and
    // a position in it isn't a catalogue index.
    for (std::size_t i = 0; i < kMessageCatalogueSize; ++i)
      if (kMessageCatalogue[i].kind != MessageKind::kGenerated)
        t.emplace_back(kMessageCatalogue[i].code, kMessageCatalogue[i].text);
    return t;
  }();
  return table;
}

// The C library's texts for error numbers 0..36, as the save commands show them.
const std::vector<const char *> &CrtErrorTexts() {
  // Each entry's position is its error number, so there are 37 entries for 0..36. The "Unknown
  // error" entries hold their slots; removing or inserting one would shift the text of every later
  // number.
  static const std::vector<const char *> t = {"No error",
                                              "Operation not permitted",
                                              "No such file or directory",
                                              "No such process",
                                              "Interrupted function call",
                                              "Input/output error",
                                              "No such device or address",
                                              "Arg list too long",
                                              "Exec format error",
                                              "Bad file descriptor",
                                              "No child processes",
                                              "Resource temporarily unavailable",
                                              "Not enough space",
                                              "Permission denied",
                                              "Bad address",
                                              "Unknown error",
                                              "Resource device",
                                              "File exists",
                                              "Improper link",
                                              "No such device",
                                              "Not a directory",
                                              "Is a directory",
                                              "Invalid argument",
                                              "Too many open files in system",
                                              "Too many open files",
                                              "Inappropriate I/O control operation",
                                              "Unknown error",
                                              "File too large",
                                              "No space left on device",
                                              "Invalid seek",
                                              "Read-only file system",
                                              "Too many links",
                                              "Broken pipe",
                                              "Domain error",
                                              "Result too large",
                                              "Unknown error",
                                              "Resource deadlock avoided"};
  // The vector is built on the first call and shared by every caller after that.
  return t;
}

} // namespace zn::znasm
