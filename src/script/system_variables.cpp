// System variable providers. The table below is the one place that says where each number's
// value comes from; numbers owned by subsystems not built yet read 0 (or keep what scripts
// wrote, for the writable ones) until their owner replaces the entry.
#include "script/system_variables.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "input/input_commands.h"
#include "script/error_codes.h"
#include "script/script_files.h"
#include "script/vm_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace zn {
namespace {

VmState &Vm(Engine &e) {
  return e.script.vm;
}

// Gives milliseconds from the platform clock when a platform object exists, or else the time
// stored for the current frame. Timers and element 0 of variable 1 read this.
std::uint32_t NowMs(Engine &e) {
  return e.platform ? e.platform->Now() : e.frame.frame_time;
}

// ---- date and time ---------------------------------------------------------------------------

// The wall clock comes from the platform, which makes it virtual under --virtual-time.
void LocalFields(Engine &e, std::int32_t out[8]) {
  // Without a platform object the real wall clock is used. The eight fields are written in the
  // fixed order year, month, day, weekday, hour, minute, second, millisecond.
  WallTime w = e.platform ? e.platform->WallClock() : RealWallTime();
  out[0] = w.year;
  out[1] = w.month;
  out[2] = w.day;
  out[3] = w.weekday;
  out[4] = w.hour;
  out[5] = w.minute;
  out[6] = w.second;
  out[7] = w.millisecond;
}

std::int64_t ReadDateTime(Engine &e, std::int64_t index) {
  std::int32_t f[8];
  // Elements 0-7 read the clock afresh on each access, so two reads in one expression may come
  // from different moments.
  if (index >= 0 && index < 8) {
    LocalFields(e, f);
    // Current time in the order year, month, day of week, day, hour, minute, second, ms.
    static constexpr int kOrder[8] = {0, 1, 3, 2, 4, 5, 6, 7};
    // kOrder swaps the middle pair: element 2 reads f[3] (the weekday) and element 3 reads f[2]
    // (the day).
    return f[kOrder[index]];
  }
  // Elements 8-15 return the fields saved by RecordStartTime, indexed as stored; any other index
  // reads 0.
  if (index >= 8 && index < 16) return Vm(e).start_time_fields[index - 8];
  return 0;
}

std::int64_t TimerValue(Engine &e, int k) {
  const ScriptTimers &t = Vm(e).timers;
  // A running timer measures from its start to now with 32-bit wrap-around: start 4294967000 and
  // now 704 give 1000. A stopped timer gives stop minus start as a signed 64-bit difference.
  if (t.running[k]) return static_cast<std::uint32_t>(NowMs(e) - t.start[k]);
  return t.stop[k] - static_cast<std::int64_t>(t.start[k]);
}

// Element 0 is the current millisecond clock and elements 1-4 are timers 0-3; other elements read
// 0.
std::int64_t ReadMilliseconds(Engine &e, std::int64_t index) {
  if (index == 0) return NowMs(e);
  if (index >= 1 && index <= 4) return TimerValue(e, static_cast<int>(index - 1));
  return 0;
}

// ---- call frames and tasks -------------------------------------------------------------------

CallFrame *CurrentFrame(Engine &e) {
  ScriptTask *t = Vm(e).current_task;
  if (!t) return nullptr;
  // The frame for the current call level is the one at call_depth. Without a current task, every
  // call-value reader below returns 0 or an empty text.
  return t->call_frames[t->call_depth].get();
}

bool ValueIndex(std::int64_t index) {
  return index >= 0 && index <= kCallValues;
}

std::int64_t ReadArgInt(Engine &e, std::int64_t i) {
  CallFrame *f = CurrentFrame(e);
  return f && ValueIndex(i) ? f->args.ints[i] : 0;
}
std::int64_t ReadArgGiven(Engine &e, std::int64_t i) {
  CallFrame *f = CurrentFrame(e);
  return f && ValueIndex(i) ? f->args.given[i] : 0;
}
std::int64_t ReadResultInt(Engine &e, std::int64_t i) {
  CallFrame *f = CurrentFrame(e);
  return f && ValueIndex(i) ? f->results.ints[i] : 0;
}
std::int64_t ReadResultGiven(Engine &e, std::int64_t i) {
  CallFrame *f = CurrentFrame(e);
  return f && ValueIndex(i) ? f->results.given[i] : 0;
}
double ReadArgFloat(Engine &e, std::int64_t i) {
  CallFrame *f = CurrentFrame(e);
  return f && ValueIndex(i) ? f->args.floats[i] : 0.0;
}
double ReadResultFloat(Engine &e, std::int64_t i) {
  CallFrame *f = CurrentFrame(e);
  return f && ValueIndex(i) ? f->results.floats[i] : 0.0;
}
bool ReadArgString(Engine &e, std::int64_t i, std::string *out) {
  CallFrame *f = CurrentFrame(e);
  out->assign(f && ValueIndex(i) ? f->args.strings[i] : std::string());
  return true;
}
bool ReadResultString(Engine &e, std::int64_t i, std::string *out) {
  CallFrame *f = CurrentFrame(e);
  out->assign(f && ValueIndex(i) ? f->results.strings[i] : std::string());
  return true;
}
bool TaskParamIndex(Engine &e, std::int64_t i) {
  return Vm(e).current_task && i >= 0 && i < kTaskParams;
}
std::int64_t ReadTaskParamInt(Engine &e, std::int64_t i) {
  return TaskParamIndex(e, i) ? Vm(e).current_task->int_params[i] : 0;
}
double ReadTaskParamFloat(Engine &e, std::int64_t i) {
  return TaskParamIndex(e, i) ? Vm(e).current_task->float_params[i] : 0.0;
}
bool ReadTaskParamString(Engine &e, std::int64_t i, std::string *out) {
  out->assign(TaskParamIndex(e, i) ? Vm(e).current_task->string_params[i] : std::string());
  return true;
}

std::int64_t ReadLoopCounter(Engine &e, std::int64_t) {
  ScriptTask *t = Vm(e).current_task;
  // Only the innermost loop counts, which is the entry at the top of the count stack. No task, no
  // open loop or an empty entry reads 0.
  if (!t || t->count_depth == 0 || !t->count_stack[t->count_depth - 1]) return 0;
  return t->count_stack[t->count_depth - 1]->counter;
}

std::int64_t ReadTopTaskCount(Engine &e, std::int64_t) {
  std::int64_t n = 0;
  if (!e.task_tree.root) return 0;
  // Only direct children of the root are counted, and group nodes among them are skipped; tasks
  // nested below a child are not counted.
  for (Node *c = e.task_tree.root->first_child; c; c = c->next_sibling)
    n += c->IsGroup() ? 0 : 1;
  return n;
}

bool ReadTaskName(Engine &e, std::int64_t, std::string *out) {
  Node *n = Vm(e).current_task_node;
  out->assign(n ? n->name : std::string());
  return true;
}

// ---- engine facts ----------------------------------------------------------------------------

std::int64_t ReadZero(Engine &, std::int64_t) {
  return 0;
}
std::int64_t ReadOsLevel(Engine &e, std::int64_t) {
  return e.core.os_level;
}
std::int64_t ReadArgCount(Engine &e, std::int64_t) {
  int n = 0;
  for (int i = 0; i < 9; ++i) {
    // The count is the position of the last nonempty argument, not the number of nonempty ones:
    // with arguments 0 and 1 empty and 2 set, the result is 3.
    if (!e.core.args[i].empty()) n = i + 1;
  }
  return n;
}
std::int64_t Read999(Engine &, std::int64_t) {
  return 999;
}
std::int64_t Read554(Engine &, std::int64_t) {
  return 554;
}
std::int64_t ReadFrameCounter(Engine &e, std::int64_t) {
  return e.frame.frame_counter;
}
std::int64_t ReadPassCounter(Engine &e, std::int64_t) {
  return e.frame.pass_counter;
}
std::int64_t ReadTimer1(Engine &e, std::int64_t) {
  return TimerValue(e, 0);
}
std::int64_t ReadDesktopBits(Engine &e, std::int64_t) {
  return e.core.desktop_bits;
}
std::int64_t ReadDesktopWidth(Engine &e, std::int64_t) {
  return e.core.desktop_width;
}
std::int64_t ReadDesktopHeight(Engine &e, std::int64_t) {
  return e.core.desktop_height;
}
// 3: whether this executable runs as a screen saver (the flag of its appended data).
std::int64_t ReadScreenSaverBuild(Engine &e, std::int64_t) {
  return e.resource.screen_saver ? 1 : 0;
}
// Configuration switches, as 0 or 1.
template <std::uint8_t EngineSettings::*kField> std::int64_t ReadSwitch(Engine &e, std::int64_t) {
  return e.settings.*kField != 0 ? 1 : 0;
}
// 133: the main window is in full-screen mode.
std::int64_t ReadFullScreen(Engine &e, std::int64_t) {
  return e.display.full_screen ? 1 : 0;
}

// 5-7, in the order of the system's memory status: the load in percent, then the total and the
// available physical memory in bytes. Read when asked, like the system's own call.
struct MemoryFigures {
  std::int64_t load = 0, total = 0, available = 0;
};
MemoryFigures ReadMemoryFigures() {
  MemoryFigures m;
  // Reads MemTotal and MemAvailable from the Linux memory file and converts kB to bytes; lines
  // matching neither leave the figures as they are.
  if (std::FILE *f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    long long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemTotal: %lld kB", &kb) == 1) m.total = kb * 1024;
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) m.available = kb * 1024;
    }
    std::fclose(f);
  }
  // If the file was missing or had no usable total, page counts from sysconf supply both figures
  // instead.
  if (m.total <= 0) {
    const long page = sysconf(_SC_PAGESIZE);
    m.total = static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * page;
    m.available = static_cast<std::int64_t>(sysconf(_SC_AVPHYS_PAGES)) * page;
  }
  // Available is forced into 0..total, so the load below stays in 0..100. Example: total 8 GiB and
  // available 2 GiB give (8-2)*100/8 = 75.
  m.available = std::clamp<std::int64_t>(m.available, 0, std::max<std::int64_t>(m.total, 0));
  if (m.total > 0) m.load = (m.total - m.available) * 100 / m.total;
  return m;
}
// Each of variables 5, 6 and 7 rereads the figures, so three reads in a row can reflect different
// moments.
std::int64_t ReadMemoryLoad(Engine &, std::int64_t) {
  return ReadMemoryFigures().load;
}
std::int64_t ReadTotalMemory(Engine &, std::int64_t) {
  return ReadMemoryFigures().total;
}
std::int64_t ReadAvailableMemory(Engine &, std::int64_t) {
  return ReadMemoryFigures().available;
}

std::int64_t ReadGameValue(Engine &e, std::int64_t) {
  return e.script.files.game_value;
}
double ReadPi(Engine &, std::int64_t) {
  return 3.141592653589793;
}

bool ReadCommandArg(Engine &e, std::int64_t i, std::string *out) {
  // Elements 0-8 are the stored command arguments; any other index yields an empty text, not an
  // error.
  out->assign(i >= 0 && i < 9 ? e.core.args[i] : std::string());
  return true;
}
bool ReadFileListEntry(Engine &e, std::int64_t i, std::string *out) {
  // The list is filled by the file commands and dropped files.
  out->clear();
  const std::vector<std::string> &list = e.input.file_list;
  // The visible length is the smaller of the list size and the stored count, so a count shortened
  // by WriteFileCount hides the later entries.
  std::int64_t count = static_cast<std::int64_t>(std::min(list.size(), e.input.file_count));
  if (i < 0 || i >= count) {
    // An out-of-range index reports the index and the visible count, then returns false with the
    // text left empty.
    ReportError(err::kIndexRange, 1, i, count);
    return false;
  }
  out->assign(list[static_cast<std::size_t>(i)]);
  return true;
}
std::int64_t ReadFileCount(Engine &e, std::int64_t) {
  return static_cast<std::int64_t>(std::min(e.input.file_list.size(), e.input.file_count));
}
// A script may shorten the list it reads (0 empties it); it can't make it longer.
void WriteFileCount(Engine &e, std::int64_t, std::int64_t v) {
  // Example: with five listed files, a write of 10 stores 5 and a write of -3 stores 0.
  e.input.file_count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(e.input.file_list.size())));
}
bool ReadExeFolder(Engine &e, std::int64_t, std::string *out) {
  out->assign(e.core.exe_folder);
  return true;
}
bool ReadSaveFolder(Engine &e, std::int64_t, std::string *out) {
  out->assign(e.settings.save_folder);
  return true;
}
bool ReadAppDataFolder(Engine &e, std::int64_t, std::string *out) {
  out->assign(e.core.app_data_folder);
  return true;
}
bool ReadDocumentsFolder(Engine &e, std::int64_t, std::string *out) {
  out->assign(e.core.documents_folder);
  return true;
}
bool ReadTextBufferText(Engine &e, std::int64_t, std::string *out) {
  out->assign(Vm(e).text_buffer.text.get());
  return true;
}
bool ReadTextBufferKinds(Engine &e, std::int64_t, std::string *out) {
  out->assign(Vm(e).text_buffer.kinds.get());
  return true;
}
void WriteTextBufferText(Engine &e, std::int64_t, const char *text, std::size_t length) {
  char *buf = Vm(e).text_buffer.text.get();
  // Writes are cut at 8191 bytes and terminated, so the buffer must hold at least 8192 bytes; a
  // longer text loses its tail without an error.
  if (length > 8191) length = 8191;
  std::memcpy(buf, text, length);
  buf[length] = 0;
}
void WriteTextBufferKinds(Engine &e, std::int64_t, const char *text, std::size_t length) {
  char *buf = Vm(e).text_buffer.kinds.get();
  if (length > 8191) length = 8191;
  std::memcpy(buf, text, length);
  buf[length] = 0;
}
bool ReadByteString(Engine &, std::int64_t i, std::string *out) {
  // The index becomes the single byte of the text, truncated to char: 65 and 321 both give the
  // byte 0x41.
  out->assign(1, static_cast<char>(i));
  return true;
}

NodeTree *TreeOf(Engine &e, int k) {
  // Only the template arguments 0-3 reach this, in the order layer, sound, task, menu that
  // variables 118-121 follow.
  NodeTree *trees[4] = {&e.layer_tree, &e.sound_tree, &e.task_tree, &e.menu_tree};
  return trees[k];
}
template <int kTree> bool ReadBaseName(Engine &e, std::int64_t, std::string *out) {
  out->assign(TreeOf(e, kTree)->base_name);
  return true;
}
template <int kTree>
void WriteBaseName(Engine &e, std::int64_t, const char *text, std::size_t length) {
  char *buf = TreeOf(e, kTree)->base_name;
  // Names are cut at 255 bytes and terminated, which requires base_name to hold 256 bytes.
  if (length > 255) length = 255;
  std::memcpy(buf, text, length);
  buf[length] = 0;
}

struct SystemVariableTable {
  // Indexed directly by system variable number, from 0 to kSystemVariableCount - 1.
  SystemVariableProvider entries[kSystemVariableCount];
};

SystemVariableTable BuildSystemVariableTable() {
  SystemVariableTable t;
  // Every entry starts as an integer that reads 0. Numbers not assigned below therefore read 0,
  // and because they have no writer, they refuse writes.
  for (auto &p : t.entries)
    p.read_int = ReadZero;
  // str and flt switch the entry's type and set the matching reader, while read_int stays
  // ReadZero. num keeps the integer type.
  auto str = [&](int n, bool (*read)(Engine &, std::int64_t, std::string *)) {
    t.entries[n].type = kVarString;
    t.entries[n].read_string = read;
  };
  auto flt = [&](int n, double (*read)(Engine &, std::int64_t)) {
    t.entries[n].type = kVarFloat;
    t.entries[n].read_float = read;
  };
  auto num = [&](int n, std::int64_t (*read)(Engine &, std::int64_t)) {
    t.entries[n].read_int = read;
  };
  // Integers.
  num(0, ReadDateTime);
  num(1, ReadMilliseconds);
  num(2, ReadOsLevel);
  num(3, ReadScreenSaverBuild);
  num(4, ReadSwitch<&EngineSettings::debug_mode>);
  num(5, ReadMemoryLoad);
  num(6, ReadTotalMemory);
  num(7, ReadAvailableMemory);
  num(9, ReadSwitch<&EngineSettings::user_option>);
  num(11, ReadSwitch<&EngineSettings::frame_thread>);
  num(102, ReadSwitch<&EngineSettings::sound_enabled>);
  num(103, ReadSwitch<&EngineSettings::resizable_frame>);
  num(111, ReadSwitch<&EngineSettings::window_caption>);
  num(133, ReadFullScreen);
  num(13, ReadArgCount);
  num(48, ReadLoopCounter);
  num(49, Read999);
  num(50, ReadArgInt);
  num(53, ReadArgGiven);
  num(54, ReadResultInt);
  num(57, ReadResultGiven);
  num(58, ReadTaskParamInt);
  num(98, Read554);
  num(99, ReadFrameCounter);
  num(100, ReadPassCounter);
  num(101, ReadTimer1);
  num(104, ReadDesktopBits);
  num(105, ReadDesktopWidth);
  num(106, ReadDesktopHeight);
  num(114, ReadGameValue);
  num(116, ReadTopTaskCount);
  // The file list, window events and input.
  num(15, ReadFileCount);
  t.entries[15].write_int = WriteFileCount;
  // Input variables are registered after the integer entries above and before the float and string
  // ones below. A later assignment to the same number replaces an earlier one, so this order
  // decides any overlap.
  RegisterInputVariables(t.entries);
  // Floating.
  flt(10, ReadPi);
  flt(51, ReadArgFloat);
  flt(55, ReadResultFloat);
  flt(59, ReadTaskParamFloat);
  // Strings.
  str(12, ReadCommandArg);
  str(14, ReadFileListEntry);
  str(52, ReadArgString);
  str(56, ReadResultString);
  str(60, ReadTaskParamString);
  str(93, ReadExeFolder);
  // Variables 93 and 94 both return the executable's folder.
  str(94, ReadExeFolder);
  str(95, ReadSaveFolder);
  str(96, ReadAppDataFolder);
  str(97, ReadDocumentsFolder);
  str(112, ReadTextBufferText);
  // The two text-buffer variables 112 and 113 are writable; of the four base names, only 118
  // (layer) and 121 (menu) are.
  t.entries[112].write_string = WriteTextBufferText;
  str(113, ReadTextBufferKinds);
  t.entries[113].write_string = WriteTextBufferKinds;
  str(115, ReadTaskName);
  str(117, ReadByteString);
  str(118, ReadBaseName<0>);
  t.entries[118].write_string = WriteBaseName<0>;
  str(119, ReadBaseName<1>);
  str(120, ReadBaseName<2>);
  str(121, ReadBaseName<3>);
  t.entries[121].write_string = WriteBaseName<3>;
  return t;
}

const SystemVariableTable &Table() {
  // Built once on first use; C++ guarantees the static is initialised a single time even when
  // first reached from several threads.
  static const SystemVariableTable table = BuildSystemVariableTable();
  return table;
}

} // namespace

const SystemVariableProvider &SystemVariableAt(std::int64_t number) {
  // Numbers outside 0-999 get a default provider whose pointers are all null, so reads give 0 or
  // empty text and writes report a read-only variable.
  static const SystemVariableProvider kNone{};
  if (number < 0 || number >= kSystemVariableCount) return kNone;
  return Table().entries[number];
}

std::int64_t ReadSystemInt(Engine &e, std::int64_t number, std::int64_t index) {
  const SystemVariableProvider &p = SystemVariableAt(number);
  // Float and string entries keep read_int set to ReadZero, so an integer read of them gives 0.
  return p.read_int ? p.read_int(e, index) : 0;
}

double ReadSystemFloat(Engine &e, std::int64_t number, std::int64_t index) {
  const SystemVariableProvider &p = SystemVariableAt(number);
  return p.read_float ? p.read_float(e, index) : 0.0;
}

bool ReadSystemString(Engine &e, std::int64_t number, std::int64_t index, std::string *out) {
  const SystemVariableProvider &p = SystemVariableAt(number);
  // A number without a string reader reads as empty text and counts as success; only the reader
  // itself can report failure.
  if (!p.read_string) {
    out->clear();
    return true;
  }
  return p.read_string(e, index, out);
}

int WriteSystemInt(Engine &e, std::int64_t number, std::int64_t index, std::int64_t value) {
  const SystemVariableProvider &p = SystemVariableAt(number);
  // Without a writer the number is read-only: the error is reported, its return value is passed
  // back, and nothing is stored.
  if (!p.write_int) return ReportErrorPlain(err::kReadOnlyVariable, 1);
  p.write_int(e, index, value);
  return 0;
}

int WriteSystemString(Engine &e, std::int64_t number, std::int64_t index, const char *text,
                      std::size_t length) {
  const SystemVariableProvider &p = SystemVariableAt(number);
  if (!p.write_string) return ReportErrorPlain(err::kReadOnlyVariable, 1);
  p.write_string(e, index, text, length);
  return 0;
}

// Fills start_time_fields in LocalFields order. ReadDateTime serves them as elements 8-15, so
// scripts see the start time there only after this has run.
void RecordStartTime(Engine &e) {
  std::int32_t f[8];
  LocalFields(e, f);
  for (int i = 0; i < 8; ++i)
    Vm(e).start_time_fields[i] = f[i];
}

} // namespace zn
