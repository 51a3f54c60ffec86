// The text commands: font slots (FONT), text settings and measurements (TEXTINFO), the text
// buffer (TEXTADD, TEXTVALUE), and the text part of LAYEROP.
#pragma once
#include "script/handler.h"

#include <cstdint>

namespace zn {

struct Engine;
struct Layer;
struct Node;

Step CmdFont();      // 26 FONT
Step CmdTextInfo();  // 27 TEXTINFO
Step CmdTextAdd();   // 95 TEXTADD
Step CmdTextValue(); // 99 TEXTVALUE

// LAYEROP's font slot (63) and text (64) arguments on the source layer: the text of argument 11
// drawn from x = argument 12 at y = argument 13, `offset` thickening or shadowing it. 0, or -1
// after a reported error.
int LayerOpText(Engine &e, Node *node, Layer *layer, std::int64_t offset);
// LAYEROP without an operation leaves font slot 0 selected.
void LayerOpEndText(Engine &e);

} // namespace zn
