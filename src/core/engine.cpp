/*
 * Installs this thread's current engine and puts the previous one back, so scopes nest.
 */
#include "core/engine.h"

namespace zn {

EngineScope::EngineScope(Engine &e) : previous_(detail::g_current_engine) {
  detail::g_current_engine = &e;
}
EngineScope::~EngineScope() {
  detail::g_current_engine = previous_;
}

} // namespace zn
