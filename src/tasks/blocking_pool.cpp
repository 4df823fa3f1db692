#include "quarn/app/tasks/blocking_pool.hpp"

namespace quarn::app {

BlockingPool::BlockingPool(std::size_t kept_threads, std::chrono::milliseconds idle_limit, ThreadStart start_thread)
    : kept_threads_(kept_threads),
      idle_limit_(idle_limit),
      start_thread_(start_thread ? std::move(start_thread)
                                 : [](std::function<void()> body) { return std::thread(std::move(body)); }) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
  shutdown();
  destroy();
}

void BlockingPool::stop() {
  std::deque<Job> unstarted;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    unstarted.swap(jobs_);
  }
  wake_.notify_all();
  // Outside the lock: dropping a job may post another, which the stopped pool drops at
  // once.
  unstarted.clear();
}

void BlockingPool::join() {
  std::unique_lock lock(mutex_);
  for (;;) {
    join_finished(lock);
    // Threads may have ended while the lock was let go for the joins.
    if (threads_.empty() && finished_.empty()) break;
    ended_.wait(lock, [&] { return !finished_.empty() || threads_.empty(); });
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::idle_thread_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  Threads ended;
  ended.swap(finished_);
  lock.unlock();
  // Each has left `work` and is about to return: the join is immediate.
  for (auto& thread : ended) thread.join();
  lock.lock();
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  join_finished(lock);
  if (stopped_) return;  // dropped below, outside the lock
  jobs_.push_back(std::move(job));
  if (jobs_.size() <= idle_) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  // Every idle thread already has a job waiting for it: this one gets a new thread. Its
  // entry joins the others only once the thread has started (the thread takes the lock
  // before it looks at its entry), so a failed start leaves none for `join` to wait for.
  try {
    Threads started(1);
    const auto self = started.begin();
    *self = start_thread_([this, self] { work(self); });
    threads_.splice(threads_.end(), started);
    return;
  } catch (...) {
    // No thread to be had, for want of threads or of memory.
  }
  // The job waits for the next thread that comes free. With no thread alive, none ever
  // would: it is dropped as after a stop, outside the lock. The lock has been held since
  // the job was queued, so it is still the last one.
  if (!threads_.empty()) return;
  Job unstarted = std::move(jobs_.back());
  jobs_.pop_back();
  lock.unlock();
}

void BlockingPool::work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) break;
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    ++idle_;
    const bool woken = wake_.wait_for(lock, idle_limit_, [&] { return stopped_ || !jobs_.empty(); });
    --idle_;
    if (!woken && threads_.size() > kept_threads_) break;
  }
  // The thread's own handle moves to the finished list; whoever takes the lock next
  // (a new job, or `join`) joins it.
  finished_.splice(finished_.end(), threads_, self);
  ended_.notify_all();
}

}  // namespace quarn::app
