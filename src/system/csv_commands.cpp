// CSVREAD and CSVCOUNT: a game file split into fields (see csv.h).
#include "engine/engine.h"
#include "resource/file_record.h"
#include "resource/resource_lookup.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/variables.h"
#include "system/csv.h"
#include "system/service_commands.h"

namespace zn {
namespace {

// The file through the resource lookup, with its usual reports. False after a report.
bool LoadCsvFile(Engine &e, const char *name, FileRecord *rec) {
  return ReadGameFile(e, name, rec, true) == 0;
}

std::string_view TextOf(const FileRecord &rec) {
  return {reinterpret_cast<const char *>(rec.data.get()), rec.data ? rec.size : 0};
}

} // namespace

Step CmdCsvRead() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kCsvRead) < 0) return Step::kError;
  ArgumentValue *r = Arg(arg::csv_read::kResult);
  FileRecord rec;
  if (!LoadCsvFile(e, ArgText(arg::csv_read::kFile), &rec)) return Step::kError;
  if (!r) return Step::kNext;
  if (VariableType(e, r->var) != 3) return StepOf(WriteStringBytes(e, r->var, 0, "", 0));
  // Fields go into elements 0, 1, 2, ... and stop at the array's end.
  std::int64_t count = 1;
  if (r->var >= 1000) {
    Variable *v = FindVariable(e, r->var);
    count = v ? v->count : 0;
  }
  std::int64_t index = 0;
  ScanCsv(TextOf(rec), [&](const char *data, std::size_t size, bool) {
    if (index >= count) return false;
    WriteStringBytes(e, r->var, index++, data, size);
    return true;
  });
  return Step::kNext;
}

Step CmdCsvCount() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kCsvCount) < 0) return Step::kError;
  if (!Given(arg::csv_count::kFlag)) return Step::kNext;
  FileRecord rec;
  if (!LoadCsvFile(e, ArgText(arg::csv_count::kFile), &rec)) return Step::kError;
  return StepOf(ResultVariable{e, Arg(arg::csv_count::kResult)}.Int(
      static_cast<std::int64_t>(CsvFieldCount(TextOf(rec)))));
}

} // namespace zn
