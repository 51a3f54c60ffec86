// The worker pool: one thread per worker, each with one job slot and three auto-reset events
// (start, acknowledge, done). A requester hands worker i a job (a function and the context it
// works on) with Dispatch, and calls WaitDone before it uses the result or reuses the context.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zn {

// A job: `run(context, worker_index)`. The context belongs to the requester, who keeps it alive
// until WaitDone; the worker touches only what the context gives it.
struct Job {
  void (*run)(void *context, int worker) = nullptr;
  void *context = nullptr;
};

// A job running `Fn(T&, int worker)` on `*context`, with the types checked at compile time.
template <auto Fn, typename T> Job MakeJob(T *context) {
  return Job{[](void *c, int worker) { Fn(*static_cast<T *>(c), worker); }, context};
}

// An auto-reset event: Set wakes one waiter (or the next Wait) and clears itself.
class AutoResetEvent {
public:
  explicit AutoResetEvent(bool initially_set) : set_(initially_set) {}
  void Set();
  void Reset();
  void Wait();

private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_;
};

class WorkerPool {
public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Starts `count` workers; `quit` is the engine's quit flag that workers check when woken.
  bool Start(int count, const std::atomic<std::uint8_t> *quit);
  // Wakes every worker with the quit flag set and joins them. `quit` must already be set.
  void Stop();
  int Count() const { return static_cast<int>(workers_.size()); }
  bool Running() const { return !workers_.empty(); }
  // Gives worker i the job, signals its start event and waits for its acknowledge.
  void Dispatch(int i, Job job);
  // Waits until worker i has signalled done.
  void WaitDone(int i);
  // The pool has no "idle" state of its own: a requester always waits for the done of every
  // job it started, so once it returns every worker it used is idle again. Only the thread
  // whose turn it is (see docs/architecture.md) starts jobs, so no two requesters overlap.

private:
  struct Worker {
    Worker() : start(false), acknowledge(false), done(true) {}
    Job job;
    int index = 0;
    AutoResetEvent start, acknowledge, done;
    std::thread thread;
  };
  void Loop(Worker *w);

  std::vector<std::unique_ptr<Worker>> workers_;
  const std::atomic<std::uint8_t> *quit_ = nullptr;
};

// The most bands a split runs at once: more than any pool the settings allow.
constexpr int kMaxRowBands = 16;

// Band i of `bands` over `rows` rows: rows * i / bands up to rows * (i + 1) / bands.
inline std::int64_t BandStart(std::int64_t rows, int i, int bands) {
  return rows * i / bands;
}

// The parallel-for of row work: splits rows [0, rows) into `bands` bands (1 to kMaxRowBands) and
// runs `band(first_row, end_row, index)` for each, on worker `index` when the pool runs that
// many workers and there is more than one band, else one band after the other on this thread.
// Returns when every band is done. The bands cover the rows exactly once, so a band function
// that writes only its own rows gives the same result either way.
template <typename F> struct RowBand {
  const F *band;
  std::int64_t first, end;
  int index;
  static void Run(RowBand &b, int /*worker*/) { (*b.band)(b.first, b.end, b.index); }
};

template <typename F>
void ForEachRowBand(WorkerPool *pool, std::int64_t rows, int bands, const F &band) {
  if (rows < 1) return;
  bands = std::clamp(bands, 1, kMaxRowBands);
  const bool pooled = bands > 1 && pool && pool->Running() && pool->Count() >= bands;
  using Slot = RowBand<F>;
  std::array<Slot, kMaxRowBands> slots;
  for (int i = 0; i < bands; ++i) {
    Slot &s = slots[static_cast<std::size_t>(i)];
    s = {&band, BandStart(rows, i, bands), BandStart(rows, i + 1, bands), i};
    if (pooled)
      pool->Dispatch(i, MakeJob<&Slot::Run>(&s));
    else
      band(s.first, s.end, i);
  }
  if (pooled) {
    for (int i = 0; i < bands; ++i)
      pool->WaitDone(i);
  }
}

} // namespace zn
