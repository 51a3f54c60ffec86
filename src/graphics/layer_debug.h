// Debug aid: writes a layer's pixels or a composed layer subtree as a PNG file.
#pragma once
#include <string>

namespace zn {

struct Engine;
struct Layer;
struct Node;

// Writes the layer's drawn pixels (width x height). False with a reason on failure.
bool WriteLayerPng(const Layer &layer, const std::string &path, std::string *error = nullptr);
// Composes every child of `group` over its whole area into the group's own buffer (as
// FlattenGroup does) and writes the result.
bool WriteComposedPng(Engine &e, Node *group, const std::string &path,
                      std::string *error = nullptr);

} // namespace zn
