/*
 * Emulates a registry as two layers parsed from INI-like UTF-8 text: a defaults file and a
 * per-game user file that records only changes. Each layer maps a case-folded Shift-JIS key path
 * to a Key holding its spelling, flags and values. Lookups try the user layer first and fall back
 * to defaults unless the user layer hides the key or marks the value deleted. Load or LoadTexts
 * fills both layers, deletes change only the user layer, and SaveUser writes that layer back
 * through UserText.
 */
#include "system/registry_store.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/safe_write.h"
#include "platform/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace zn {
namespace {

// ASCII letters folded, double-byte characters kept whole.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // The trail byte is skipped because Shift-JIS trail bytes include 0x41..0x5A, which must not
    // be folded as 'A'..'Z'.
    if (IsSjisLead(c)) {
      ++i;
      continue;
    }
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
  }
  return out;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash followed by n, r or t becomes that control character, and before anything else
    // it stands for the next character, so "\=" reads as "=" and "\\" as "\". A lone backslash at
    // the end is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// Escapes what would end a line or a name: '=', a line break, and a first character that
// would make the line a section, a marker or a comment. (Values are never escaped: they hold
// Windows paths, and a value comes only from a line of a file, so it has no line break.)
std::string EscapeName(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c == '=' || (i == 0 && (c == '-' || c == '[' || c == '#' || c == ';')))) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The position of the first '=' not escaped, or npos.
std::size_t FindSeparator(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The character after a backslash is skipped, so in "a\=b=c" the separator is at index 4.
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '=') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string ReadText(const std::string &path) {
  std::vector<std::uint8_t> bytes;
  // A missing, unreadable or unnamed file gives empty text, which parses to an empty layer.
  if (path.empty() || !ReadWholeFile(path, &bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

bool MakeFolders(const std::string &path) {
  // Starting at 1 avoids an empty mkdir for a leading '/'. For "/a/b" it creates "/a" and then
  // "/a/b", accepting folders that already exist.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

} // namespace

std::string NormaliseRegistryPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // The pair is copied whole because a trail byte may be 0x5C, which must not be taken for a
    // separator. A lead byte in last place is copied as a single byte.
    if (IsSjisLead(c) && i + 1 < path.size()) {
      out += path[i];
      out += path[++i];
      continue;
    }
    // Both slash styles collapse to one backslash and leading separators are dropped, so
    // "/HKEY_USERS//x/" becomes "HKEY_USERS\x".
    if (c == '/' || c == '\\') {
      if (!out.empty() && out.back() != '\\') out += '\\';
      continue;
    }
    out += static_cast<char>(c);
  }
  // A trailing separator, never the second byte of a double-byte character: every separator
  // was written by the loop above after a whole character.
  if (!out.empty() && out.back() == '\\') {
    // Walking from the start leaves `last` at the offset where the final character begins. A 0x5C
    // trail byte ends at last + 1 and so is kept.
    std::size_t i = 0, last = 0;
    while (i < out.size()) {
      last = i;
      i += IsSjisLead(static_cast<unsigned char>(out[i])) ? 2 : 1;
    }
    if (last == out.size() - 1) out.pop_back();
  }
  return out;
}

std::string UserRegistryPath(const std::string &game_folder) {
  std::string folder = game_folder.empty() ? "." : game_folder;
  char real[PATH_MAX];
  // Resolving the folder maps different spellings of one folder to the same user file. If realpath
  // fails, the folder is used as given.
  if (realpath(folder.c_str(), real)) folder = real;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  std::string name = folder.substr(folder.find_last_of('/') + 1);
  // Only the root folder leaves no last component.
  if (name.empty()) name = "root";
  return UserConfigFolder() + "/zanove/" + name + "/" + kRegistryDefaultsName;
}

void RegistryStore::Parse(std::string_view text, Layer *out) {
  Key *current = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // The last ']' closes the section, and text after it is ignored. A malformed section clears
      // `current` so that its value lines are dropped instead of joining the previous key.
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos || close < 1) {
        current = nullptr;
        continue;
      }
      std::string_view inner = line.substr(1, close - 1);
      const bool marker = !inner.empty() && inner[0] == '-';
      if (marker) inner.remove_prefix(1);
      const std::string path = NormaliseRegistryPath(SjisFromUtf8Lossy(inner));
      // A path beginning with '-' could not be told from a marker when written back.
      if (path.empty() || path[0] == '-') {
        current = nullptr;
        continue;
      }
      // Sections with the same folded path merge into one key, which keeps the first spelling.
      Key &k = (*out)[Fold(path)];
      if (k.path.empty()) k.path = path;
      if (marker) {
        k.hidden = true;
        current = nullptr; // lines under a marker belong to no key
      } else {
        k.present = true;
        current = &k;
      }
      continue;
    }
    if (!current) continue;
    // A "-name" line records the value as deleted. Later lines for the same name overwrite earlier
    // ones.
    if (line[0] == '-') {
      const std::string name = SjisFromUtf8Lossy(Unescape(line.substr(1)));
      current->values[Fold(name)] = Value{name, std::nullopt};
      continue;
    }
    const std::size_t eq = FindSeparator(line);
    if (eq == std::string_view::npos) continue;
    const std::string name = SjisFromUtf8Lossy(Unescape(line.substr(0, eq)));
    current->values[Fold(name)] = Value{name, SjisFromUtf8Lossy(line.substr(eq + 1))};
  }
}

void RegistryStore::Load(const std::string &defaults_path, const std::string &user_path) {
  LoadTexts(ReadText(defaults_path), ReadText(user_path));
  // The path is kept even when the file does not exist yet, so SaveUser can create it.
  user_path_ = user_path;
}

void RegistryStore::LoadTexts(std::string_view defaults_text, std::string_view user_text) {
  defaults_.clear();
  user_.clear();
  Parse(defaults_text, &defaults_);
  Parse(user_text, &user_);
}

const RegistryStore::Key *RegistryStore::Find(const Layer &layer, const std::string &key) const {
  auto it = layer.find(Fold(NormaliseRegistryPath(key)));
  return it == layer.end() ? nullptr : &it->second;
}

bool RegistryStore::HasSubkeys(const std::string &folded) const {
  const std::string prefix = folded + "\\";
  for (const Layer *layer : {&user_, &defaults_}) {
    // Folded paths sort, so every descendant at any depth lies together from lower_bound. Each one
    // counts only if it exists itself.
    for (auto it = layer->lower_bound(prefix); it != layer->end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      if (KeyExists(it->second.path)) return true;
    }
  }
  return false;
}

bool RegistryStore::KeyExists(const std::string &key) const {
  const Key *u = Find(user_, key);
  const Key *d = Find(defaults_, key);
  if (u && u->present) return true;
  // A default key exists unless the user layer hides it. A user entry counts on its own only when
  // marked present.
  if (d && !(u && u->hidden)) return true;
  // A key below it makes it exist too.
  const std::string folded = Fold(NormaliseRegistryPath(key));
  return !folded.empty() && HasSubkeys(folded);
}

bool RegistryStore::Read(const std::string &key, const std::string &name, std::string *out) const {
  const std::string fn = Fold(name);
  const Key *u = Find(user_, key);
  if (u) {
    auto it = u->values.find(fn);
    if (it != u->values.end()) {
      if (!it->second.text) return false;
      *out = *it->second.text;
      return true;
    }
    // A hidden user key blocks every default value that the user layer does not set again.
    if (u->hidden) return false;
  }
  const Key *d = Find(defaults_, key);
  if (!d) return false;
  auto it = d->values.find(fn);
  if (it == d->values.end() || !it->second.text) return false;
  *out = *it->second.text;
  return true;
}

bool RegistryStore::DeleteValue(const std::string &key, const std::string &name) {
  std::string old;
  // A value that can't be read is left alone and reports no change, so the caller skips saving.
  if (!Read(key, name, &old)) return false;
  const std::string path = NormaliseRegistryPath(key);
  const std::string fk = Fold(path), fn = Fold(name);
  const Key *d = Find(defaults_, path);
  const Key *u = Find(user_, path);
  // If defaults would still show the value once the user entry is gone, a deletion mark is needed;
  // otherwise erasing the user entry suffices.
  const bool default_visible =
      d && !(u && u->hidden) && d->values.count(fn) && d->values.at(fn).text;
  Key &k = user_[fk];
  if (k.path.empty()) k.path = path;
  if (default_visible)
    k.values[fn] = Value{name, std::nullopt};
  else
    k.values.erase(fn);
  return true;
}

bool RegistryStore::DeleteKey(const std::string &key) {
  const std::string path = NormaliseRegistryPath(key);
  if (path.find('\\') == std::string::npos) return false; // empty, or a root key
  const std::string fk = Fold(path);
  // A key that is absent or still has subkeys is refused.
  if (!KeyExists(path) || HasSubkeys(fk)) return false;
  // A default key can only be hidden, and its user values are dropped with it. A key only in the
  // user layer is simply erased.
  if (Find(defaults_, path)) {
    Key &k = user_[fk];
    k.path = path;
    k.present = false;
    k.hidden = true;
    k.values.clear();
  } else {
    user_.erase(fk);
  }
  return true;
}

std::string RegistryStore::UserText() const {
  std::string out = "# ZANOVE registry: the values this game changed (see docs/system.md)\n";
  for (const auto &[folded, k] : user_) {
    const std::string path = Utf8FromSjis(k.path);
    // The marker comes before the key's own section, so on reparse the key is hidden first and
    // then made present with its values.
    if (k.hidden) out += "[-" + path + "]\n";
    // Keys that are neither present nor hold values get no section.
    if (!k.present && k.values.empty()) continue;
    out += "[" + path + "]\n";
    for (const auto &[fn, v] : k.values) {
      const std::string name = EscapeName(Utf8FromSjis(v.name));
      if (v.text)
        out += name + "=" + Utf8FromSjis(*v.text) + "\n";
      else
        out += "-" + name + "\n";
    }
  }
  return out;
}

bool RegistryStore::SaveUser(std::string *error) const {
  if (user_path_.empty()) {
    if (error) *error = "no user file";
    return false;
  }
  const std::size_t slash = user_path_.find_last_of('/');
  // `slash > 0` avoids creating an empty folder name for a file directly under "/". The message
  // uses errno from the mkdir that failed.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(user_path_.substr(0, slash))) {
    if (error) *error = "cannot create the folder of " + user_path_ + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = UserText();
  return ReplaceFileAtomically(user_path_, text.data(), text.size(), error);
}

} // namespace zn
