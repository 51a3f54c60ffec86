#include "core/engine.h"

#include <cassert>

namespace zn {
namespace {
Engine* g_current = nullptr;
}

Engine& Eng() {
  assert(g_current && "no current engine");
  return *g_current;
}

Engine* CurrentEngine() { return g_current; }

EngineScope::EngineScope(Engine& e) : previous_(g_current) { g_current = &e; }
EngineScope::~EngineScope() { g_current = previous_; }

} // namespace zn
