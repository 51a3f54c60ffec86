// The job table: which function runs for each worker job code. Subsystems add their band
// functions here, in one visible place.
#include "core/worker_pool.h"
#include "graphics/image_zcg.h"
#include "graphics/compositor.h"
#include "display/scaler.h"

namespace zn {

// Test hook: job code 9000 runs a caller-supplied function pointer in word 2 with the record.
static void RunCallbackJob(JobRecord& r) {
  auto fn = reinterpret_cast<void (*)(JobRecord&)>(r.Param(0));
  if (fn) fn(r);
}

namespace {
struct JobEntry {
  std::uintptr_t code;
  JobFunction fn;
};

const JobEntry kJobTable[] = {
    {kJobScaleNearest, NearestBandJob},
    {kJobScaleBilinear, BilinearBandJob},
    {9000, RunCallbackJob},
    {kJobDecode0, ZcgExpandJob},  // .zcg part: copy
    {kJobDecode1, ZcgExpandJob},  // .zcg part: zlib
    {kJobDecode2, ZcgExpandJob},  // .zcg part: block-compressor plug-in
    {kJobBandOpaque, RunBlendBandJob},     // 101: blend group 0 bands
    {kJobBandRule, RunBlendBandJob},       // 102: blend group 2 bands
    {kJobBandAlpha, RunBlendBandJob},      // 103: blend group 1 bands
    {kJobBandRuleAlpha, RunBlendBandJob},  // 104: blend group 3 bands
};
} // namespace

JobFunction FindJob(std::uintptr_t code) {
  for (const JobEntry& e : kJobTable) {
    if (e.code == code) return e.fn;
  }
  return nullptr;
}

} // namespace zn
