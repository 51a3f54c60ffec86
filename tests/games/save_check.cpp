// zn_save_check PLUGIN_DIR SAVE_DIR DIRECTIVES: reads the .sd files a game left in its save
// folder with a parser of its own and checks them against the directives, one a line:
//   file NAME           the file the next lines are about (must exist)
//   records D1 D2 ...   the DNOs of its records in file order (the count must agree)
//   int D VALUE         record D holds one integer (zlib output differs between versions,
//   float D VALUE       so records are compared expanded, never byte for byte)
//   string D TEXT
//   ints D DIMS... : V1 V2 ...   a whole integer array: its dimensions and leading values
//   layer D W H PIXEL   a layer record W x H whose first pixel is PIXEL (hex)
//   slots D N1 N2 ...   a snapshot record D whose non-empty slots are exactly these, each
//                       holding a ZNSD image
//   absent NAME         no such file in the save folder
// Lines starting with ';' are comments. Exit status 0 when everything holds.
#include "persist/compression.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
zn::CompressorPlugin g_plugin;
int g_failures = 0;

void Fail(const std::string &what) {
  std::fprintf(stderr, "save check: %s\n", what.c_str());
  ++g_failures;
}

std::uint32_t U32(const Bytes &b, std::size_t at) {
  if (at + 4 > b.size()) return 0xFFFFFFFF;
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct Record {
  std::uint32_t dno = 0, kind = 0, stored = 0, size = 0;
  std::size_t at = 0; // offset of the stored bytes
};

// The records of an image by walking it, with the table and the count checked against it.
bool Walk(const Bytes &b, std::vector<Record> *out, const std::string &name) {
  if (b.size() < 4112 || std::memcmp(b.data(), "ZNSD", 4) != 0 || U32(b, 4) != 480 ||
      U32(b, 12) != 1024) {
    Fail(name + ": bad header");
    return false;
  }
  std::size_t pos = 4112;
  while (pos < b.size()) {
    Record r{U32(b, pos), b[pos + 4], U32(b, pos + 8), U32(b, pos + 12), pos + 16};
    if (pos + 16 > b.size() || r.at + r.stored > b.size() || r.dno < 1 || r.dno > 1024 ||
        U32(b, 12 + 4 * r.dno) != pos) {
      Fail(name + ": record at " + std::to_string(pos) + " does not fit");
      return false;
    }
    out->push_back(r);
    pos = r.at + r.stored;
  }
  int entries = 0;
  for (int n = 1; n <= 1024; ++n)
    entries += U32(b, 12 + 4 * n) != 0;
  if (U32(b, 8) != out->size() || static_cast<std::size_t>(entries) != out->size()) {
    Fail(name + ": count " + std::to_string(U32(b, 8)) + ", table " + std::to_string(entries) +
         ", records " + std::to_string(out->size()));
    return false;
  }
  return true;
}

Bytes Expand(const Bytes &b, const Record &r) {
  Bytes out(r.size);
  if (r.kind == 1) {
    uLongf n = r.size;
    if (uncompress(out.data(), &n, b.data() + r.at, r.stored) != Z_OK || n != r.size) return {};
    return out;
  }
  if (zn::Expand(g_plugin, zn::CompressKind::kSaveVariables, b.data() + r.at, r.stored, out.data(),
                 out.size()) != 0)
    return {};
  return out;
}

const Record *Find(const std::vector<Record> &records, std::uint32_t dno) {
  for (const Record &r : records)
    if (r.dno == dno) return &r;
  return nullptr;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zn_save_check PLUGIN_DIR SAVE_DIR DIRECTIVES\n");
    return 2;
  }
  if (zn::LoadCompressorFrom(argv[1], &g_plugin) != 0) return 2;
  const std::string folder = argv[2];
  std::ifstream directives(argv[3]);
  std::string line, name;
  Bytes file;
  std::vector<Record> records;
  while (std::getline(directives, line)) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == ';') continue;
    if (word == "file" || word == "absent") {
      in >> name;
      const std::string path = folder + "/" + name;
      records.clear();
      file.clear();
      const bool exists = std::filesystem::exists(path);
      if (word == "absent") {
        if (exists) Fail(name + " should not exist");
        continue;
      }
      std::ifstream f(path, std::ios::binary);
      file.assign(std::istreambuf_iterator<char>(f), {});
      if (!exists || !Walk(file, &records, name)) Fail(name + ": unreadable");
      continue;
    }
    if (word == "records") {
      std::string got, want;
      for (const Record &r : records)
        got += std::to_string(r.dno) + " ";
      for (std::uint32_t d; in >> d;)
        want += std::to_string(d) + " ";
      if (got != want) Fail(name + ": records \"" + got + "\", expected \"" + want + "\"");
      continue;
    }
    std::uint32_t dno = 0;
    in >> dno;
    const Record *r = Find(records, dno);
    if (!r) {
      Fail(name + ": no record " + std::to_string(dno));
      continue;
    }
    const std::string where = name + " record " + std::to_string(dno) + ": ";
    if (word == "slots") {
      // The slot list: per slot used length, compressed length, compressed image.
      std::map<int, Bytes> slots;
      std::size_t at = r->at, end = r->at + r->stored;
      for (int n = 0; n < 500 && at + 8 <= end; ++n) {
        const std::uint32_t used = U32(file, at), packed = U32(file, at + 4);
        at += 8;
        if (!used) continue;
        Bytes image(used);
        uLongf got = used;
        if (at + packed > end || uncompress(image.data(), &got, file.data() + at, packed) != Z_OK ||
            got != used || std::memcmp(image.data(), "ZNSD", 4) != 0)
          Fail(where + "slot " + std::to_string(n) + " damaged");
        slots[n] = image;
        at += packed;
      }
      if (at != end) Fail(where + "slot list does not fill the record");
      std::string got, want;
      for (const auto &s : slots)
        got += std::to_string(s.first) + " ";
      for (int n; in >> n;)
        want += std::to_string(n) + " ";
      if (got != want) Fail(where + "slots \"" + got + "\", expected \"" + want + "\"");
      continue;
    }
    const Bytes data = Expand(file, *r);
    if (data.size() != r->size || data.empty()) {
      Fail(where + "does not expand");
      continue;
    }
    if (word == "layer") {
      std::uint32_t w = 0, h = 0;
      std::string pixel;
      in >> w >> h >> pixel;
      const std::uint32_t count = w * 4 * h;
      if (r->kind != 1 || U32(data, 0) != 1680 || U32(data, 4) != count ||
          U32(data, 8 + 136) != w || U32(data, 8 + 140) != h || data.size() != 8 + 1680 + count ||
          U32(data, 8 + 1680) != std::stoul(pixel, nullptr, 16))
        Fail(where + "not the expected layer");
      continue;
    }
    const std::uint32_t type = U32(data, 0), dims = U32(data, 4);
    std::size_t at = 8 + 4 * dims;
    const std::uint32_t value_bytes = U32(data, at);
    at += 4;
    if (r->kind != 0 || at + value_bytes != data.size()) {
      Fail(where + "not a variable record");
      continue;
    }
    std::int64_t i = 0;
    double d = 0;
    if (type != 3 && at + 8 <= data.size()) {
      std::memcpy(&i, data.data() + at, 8);
      std::memcpy(&d, data.data() + at, 8);
    }
    if (word == "int") {
      std::int64_t want = 0;
      in >> want;
      if (type != 1 || dims != 0 || value_bytes != 8 || i != want)
        Fail(where + "int " + std::to_string(i) + ", expected " + std::to_string(want));
    } else if (word == "float") {
      double want = 0;
      in >> want;
      if (type != 2 || dims != 0 || value_bytes != 8 || d != want) Fail(where + "float differs");
    } else if (word == "string") {
      std::string want;
      in >> want;
      const std::uint32_t length = U32(data, at);
      if (type != 3 || dims != 0 || value_bytes != 4 + want.size() || length != want.size() ||
          std::memcmp(data.data() + at + 4, want.data(), want.size()) != 0)
        Fail(where + "string differs");
    } else if (word == "ints") {
      std::string got_dims, want_dims, token;
      for (std::uint32_t k = 0; k < dims; ++k)
        got_dims += std::to_string(U32(data, 8 + 4 * k)) + " ";
      while (in >> token && token != ":")
        want_dims += token + " ";
      std::uint64_t count = 1;
      for (std::uint32_t k = 0; k < dims; ++k)
        count *= U32(data, 8 + 4 * k);
      if (type != 1 || got_dims != want_dims || value_bytes != 8 * count)
        Fail(where + "dimensions \"" + got_dims + "\", expected \"" + want_dims + "\"");
      std::size_t k = 0;
      for (std::int64_t want; in >> want; ++k) {
        std::int64_t got = 0;
        if (at + 8 * (k + 1) <= data.size()) std::memcpy(&got, data.data() + at + 8 * k, 8);
        if (got != want) Fail(where + "value " + std::to_string(k) + " is " + std::to_string(got));
      }
    } else {
      Fail("unknown directive " + word);
    }
  }
  return g_failures ? 1 : 0;
}
