// Loading a script-named picture into a layer: lookup by base name, decoding by type, and the
// layer's size, alpha flag and neutral transparent pixels afterwards.
#pragma once
#include <string>

namespace zn {

struct Engine;
struct Layer;

// Puts the image `name` into `layer`. An empty name, or a name that no source provides, leaves
// the layer empty (1 x 1, transparent) and succeeds. Returns 0, or -1 after reporting;
// `command` names the command in the reports that carry it.
int LoadLayerImage(Engine &e, Layer *layer, const std::string &name, const char *command = "LAYER");

} // namespace zn
