// The script machine's entry points used by the engine core.
#include "core/engine.h"
#include "script/vm_state.h"

namespace zn {

void InitTaskTree(Engine& e) {
  InitTree(&e.task_tree, "", 100, nullptr);
  CreateNode(e.task_tree.base, "SYSTEM", false, 100);
}

int StartSystemTask(Engine&) { return 0; }
int RunSchedulerPass(Engine&) { return 0; }
bool CurrentScriptLocation(Engine&, std::string*, int*) { return false; }

} // namespace zn
