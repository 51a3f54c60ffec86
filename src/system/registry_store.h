// The registry as this engine keeps it: string values under key paths such as
// "HKEY_CURRENT_USER\Software\Game", read from two text files. The game folder's file holds
// the defaults an installer would have written and is never changed; the user's file holds
// what the game changed, including markers that hide a default value or key. Every change
// rewrites the user's file atomically. File format: docs/system.md.
//
// Texts inside the store are Shift-JIS, as scripts give them; the files are UTF-8. Key paths
// and value names match without regard to ASCII case.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zn {

class RegistryStore {
public:
  // Reads both files; a missing or unreadable file counts as empty.
  void Load(const std::string &defaults_path, const std::string &user_path);
  // The same from texts (tests).
  void LoadTexts(std::string_view defaults_text, std::string_view user_text);

  bool KeyExists(const std::string &key) const;
  // The value `name` of `key`; false when the key or the value is missing or hidden.
  bool Read(const std::string &key, const std::string &name, std::string *out) const;
  // Deletes a value. False when it did not exist.
  bool DeleteValue(const std::string &key, const std::string &name);
  // Deletes a key with its values. False when it did not exist or still has subkeys (as the
  // desktop's registry refuses), and for an empty path or a bare root key.
  bool DeleteKey(const std::string &key);

  // The user's file as text, and writing it (creating its folder). False when it can't be
  // written; the old file then stays whole.
  std::string UserText() const;
  bool SaveUser(std::string *error = nullptr) const;

private:
  struct Value {
    std::string name;                // as first written
    std::optional<std::string> text; // none: a marker hiding the default's value
  };
  struct Key {
    std::string path;                    // as first written
    bool present = false;                // the user's file has the key itself
    bool hidden = false;                 // the default's key and its values are hidden
    std::map<std::string, Value> values; // by folded name
  };
  using Layer = std::map<std::string, Key>; // by folded path
  static void Parse(std::string_view text, Layer *out);
  const Key *Find(const Layer &layer, const std::string &key) const;
  bool HasSubkeys(const std::string &folded) const;

  Layer defaults_, user_;
  std::string user_path_;
};

// The key path a script names: slashes become backslashes, doubled and trailing separators
// go (outside double-byte characters).
std::string NormaliseRegistryPath(std::string_view path);
// The user's registry file for a game folder: <config>/zanove/<folder name>/registry.ini.
std::string UserRegistryPath(const std::string &game_folder);
// The defaults file's name in the game folder.
constexpr const char *kRegistryDefaultsName = "registry.ini";

} // namespace zn
