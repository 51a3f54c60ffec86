#include "base/worker_pool.h"

namespace zn {

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  cv_.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

void AutoResetEvent::Wait() {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [this] { return set_; });
  set_ = false;
}

WorkerPool::~WorkerPool() {
  if (!workers_.empty()) {
    // A pool must be stopped with the engine's quit flag set; fall back to our own flag.
    static const std::atomic<std::uint8_t> kQuit{1};
    quit_ = &kQuit;
    Stop();
  }
}

bool WorkerPool::Start(int count, const std::atomic<std::uint8_t> *quit) {
  quit_ = quit;
  for (int i = 0; i < count; ++i) {
    auto w = std::make_unique<Worker>();
    w->index = i;
    Worker *raw = w.get();
    try {
      w->thread = std::thread([this, raw] { Loop(raw); });
    } catch (...) {
      return false;
    }
    // Windows takes "ideal processor i" as a hint; Linux has only hard affinity, which would
    // leave a worker waiting behind whatever else runs on its core, so the scheduler decides.
    workers_.push_back(std::move(w));
  }
  return true;
}

void WorkerPool::Stop() {
  for (auto &w : workers_)
    w->start.Set();
  for (auto &w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
  workers_.clear();
}

void WorkerPool::Dispatch(int i, Job job) {
  Worker &w = *workers_[static_cast<std::size_t>(i)];
  // The worker reads its slot only after the start event, which orders this write before it.
  w.job = job;
  w.start.Set();
  w.acknowledge.Wait();
}

void WorkerPool::WaitDone(int i) {
  workers_[static_cast<std::size_t>(i)]->done.Wait();
}

void WorkerPool::Loop(Worker *w) {
  for (;;) {
    w->start.Wait();
    w->done.Reset();
    w->acknowledge.Set();
    if (quit_ && quit_->load()) break;
    if (w->job.run) w->job.run(w->job.context, w->index);
    w->done.Set();
  }
  w->done.Set();
}

} // namespace zn
