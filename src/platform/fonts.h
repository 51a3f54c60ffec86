// Font faces and one-bit glyph cells: the two font services a Windows game gets from GDI's face
// enumeration and TextOut into a monochrome bitmap, here through fontconfig and FreeType.
// Text arrives in Shift-JIS and is converted to Unicode only here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

// One family as the engine lists it.
struct FontFace {
  std::string name;              // Shift-JIS; the Japanese name where the family has one
  std::uint8_t proportional = 1; // 1 variable pitch, 0 fixed pitch (also dual-width CJK faces)
  std::uint8_t non_japanese = 1; // 0 when the family covers Japanese
  std::string file;              // the regular style
  int index = 0;                 // face index inside `file`
  std::string bold_file;         // the family's bold style; empty: simulated bold
  int bold_index = 0;
};

// Where faces come from. Folders are listed first, in the order given; system fonts after them.
struct FontSources {
  std::vector<std::string> folders;
  bool system_fonts = true;
};

// Every scalable family of the sources, each once: the folders' families first, then the
// system's, each group sorted by name bytes. A name already listed is not listed again, so a
// game's own font shadows an installed family of the same name. The Windows face names games
// ask for are listed too, standing for the installed families of the same widths (see
// docs/text.md) unless a real family of that name is present.
std::vector<FontFace> ListFaces(const FontSources &sources);

// The Windows face names and the families that stand in for them (Shift-JIS, Shift-JIS).
struct FaceAlias {
  const char *windows_name;
  const char *family;
};
const std::vector<FaceAlias> &WindowsFaceAliases();

// Renders characters into one-bit cells. Faces are opened once and kept; not thread-safe (one
// renderer per thread).
class GlyphRenderer {
public:
  GlyphRenderer();
  ~GlyphRenderer();
  GlyphRenderer(const GlyphRenderer &) = delete;
  GlyphRenderer &operator=(const GlyphRenderer &) = delete;

  // Draws the Shift-JIS bytes (one character: one byte, or a lead byte and its trail byte) as
  // TextOut does at (0, 0) with a font of cell height `height`, into `cell`: side x side bits,
  // rows of side / 8 bytes, most significant bit first, 1 = background, 0 = ink. The cell is
  // filled with background first. Bytes that name no character leave it empty. False when
  // the face can't be opened or sized (the cell is then empty).
  bool RenderCell(const FontFace &face, int height, bool bold, const unsigned char *bytes,
                  int count, std::uint8_t *cell, int side);

  // Converts one character's Shift-JIS bytes to code points (empty when they name none).
  std::vector<char32_t> CodePoints(const unsigned char *bytes, int count);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace zn
