// The script machine's entry points used by the engine core: the task tree, the start of the
// task "SYSTEM", one scheduler pass, and the script location of error reports.
#include "base/error_report.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "script/error_codes.h"
#include "script/flow_commands.h"
#include "script/scheduler.h"
#include "script/script_files.h"
#include "script/system_variables.h"
#include "script/vm_state.h"

namespace zn {

void InitTaskTree(Engine &e) {
  InitVmTables(e);
  InitTree(&e.task_tree, "", 100, nullptr);
  // Groups carry a task record with both run flags set so the pass treats them alike.
  e.task_tree.base->payload = std::make_unique<ScriptTask>();
  Node *system = CreateNode(e.task_tree.root.get(), "SYSTEM", false, 100);
  if (system) {
    auto task = std::make_unique<ScriptTask>();
    task->is_system_task = 1;
    task->call_frames[0] = std::make_unique<CallFrame>();
    task->block_stack[0] = std::make_unique<BlockEntry>();
    task->count_stack[0] = std::make_unique<CountEntry>();
    system->payload = std::move(task);
  }
  RecordStartTime(e);
}

int StartSystemTask(Engine &e) {
  if (!e.script.vm.tables_ready) InitVmTables(e);
  StartScriptTimers(e);
  if (CreateVariables(e, -1) < 0) return -1;
  const int label = FindLabel(e, "SYSTEM_START");
  if (label < 0) {
    // Nothing could run: say so instead of idling on an empty task.
    ShowMessageText("ZANOVE", Sjis("ラベル SYSTEM_START が見つかりません。"));
    e.core.quit_requested = 1;
    e.errors.fatal_reported = true;
    return -1;
  }
  Node *node = FindNode(e.task_tree.root.get(), "SYSTEM", 0);
  if (!node || !node->payload) return ReportErrorNoLocation(err::kOutOfMemory, 1);
  auto *t = static_cast<ScriptTask *>(node->payload.get());
  const Label &l = e.script.files.labels[static_cast<std::size_t>(label)];
  if (BindTaskScript(e, t, l.script) < 0) return -1;
  if (SetTaskPc(t, l.instruction) < 0) return -1;
  t->block_depth = l.block_depth;
  t->count_depth = l.count_depth;
  return EnsureStackEntries(t);
}

namespace {

// Where the scripts were when the timeout stopped them: the task, its script file and line.
std::string RunningPlace(Engine &e) {
  const VmState &vm = e.script.vm;
  if (!vm.current_task || !vm.current_task_node) return "no task";
  std::string file;
  int line = 0;
  std::string path;
  for (const Node *n = vm.current_task_node; n && n->has_name && !n->name.empty(); n = n->parent)
    path = path.empty() ? n->name : n->name + "/" + path;
  std::string place = "task \"" + Utf8FromSjis(path) + "\"";
  if (CurrentScriptLocation(e.script, &file, &line))
    place += ", script " + Utf8FromSjis(file) + " line " + std::to_string(line);
  return place;
}

} // namespace

int RunSchedulerPass(Engine &e) {
  VmState &vm = e.script.vm;
  if (e.task_tree.root) RunPassOver(e, e.task_tree.root.get());
  if (e.core.timed_out.load() && e.core.timeout_place.empty())
    e.core.timeout_place = RunningPlace(e);
  vm.current_task = nullptr;
  vm.current_task_node = nullptr;
  return e.core.quit_requested ? 1 : 0;
}

} // namespace zn
