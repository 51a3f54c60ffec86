// The worker pool: one thread per worker, each with a 25-word job record and three
// auto-reset events (start, acknowledge, done). Requesters fill a record, Dispatch it, and
// WaitDone before they use the result. Job codes select a function from the job table.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zn {

// Word 0: worker index; word 1: job code; words 2..24: the job's parameters.
struct JobRecord {
  static constexpr int kWords = 25;
  std::uintptr_t words[kWords] = {};
  std::uintptr_t& Index() { return words[0]; }
  std::uintptr_t& Code() { return words[1]; }
  std::uintptr_t& Param(int i) { return words[2 + i]; }  // i in 0..22
};

enum JobCode : std::uintptr_t {
  kJobScaleNearest = 11,
  kJobScaleBilinear = 21,
  kJobImageScale = 41,
  // 101..104: blend bands, one code per blend group (see graphics/compositor.h)
  kJobDecode0 = 1000,  // 1000..1002: image decoder bands
  kJobDecode1 = 1001,
  kJobDecode2 = 1002,
};

using JobFunction = void (*)(JobRecord& record);
// The function for a job code, or null: a code without a job runs nothing.
JobFunction FindJob(std::uintptr_t code);

// An auto-reset event: Set wakes one waiter (or the next Wait) and clears itself.
class AutoResetEvent {
public:
  explicit AutoResetEvent(bool initially_set) : set_(initially_set) {}
  void Set();
  void Reset();
  void Wait();
  // Clears the event and returns true when it is set; returns false at once when not.
  bool TryWait();

private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_;
};

class WorkerPool {
public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `count` workers; `quit` is the engine's quit flag that workers check when woken.
  bool Start(int count, const std::atomic<std::uint8_t>* quit);
  // Wakes every worker with the quit flag set and joins them. `quit` must already be set.
  void Stop();
  int Count() const { return static_cast<int>(workers_.size()); }
  bool Running() const { return !workers_.empty(); }
  JobRecord& Record(int i) { return workers_[static_cast<std::size_t>(i)]->record; }
  // Signals worker i's start event and waits for its acknowledge.
  void Dispatch(int i);
  // Waits until worker i has signalled done.
  void WaitDone(int i);
  // Signals worker i's start event without waiting: the caller goes on with its own share
  // while the worker wakes. WaitPosted(i) must follow before the worker is used again.
  void Post(int i);
  // Waits for the acknowledge and then the done of a job started by Post.
  void WaitPosted(int i);
  // The pool has no "idle" state of its own: a requester always waits for the done of every
  // job it started, so once it returns every worker it used is idle again. Only the thread
  // whose turn it is (see docs/architecture.md) starts jobs, so no two requesters overlap.

private:
  struct Worker {
    Worker() : start(false), acknowledge(false), done(true) {}
    JobRecord record;
    AutoResetEvent start, acknowledge, done;
    std::thread thread;
  };
  void Loop(Worker* w);

  std::vector<std::unique_ptr<Worker>> workers_;
  const std::atomic<std::uint8_t>* quit_ = nullptr;
};

} // namespace zn
