#include "print/threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::print {

namespace {
std::atomic<int> g_prints_in_progress{0};
}  // namespace

int PrintsInProgress() noexcept {
  return g_prints_in_progress.load(std::memory_order_relaxed);
}

void PrintStarted() noexcept {
  g_prints_in_progress.fetch_add(1, std::memory_order_relaxed);
}

void PrintEnded() noexcept {
  g_prints_in_progress.fetch_sub(1, std::memory_order_relaxed);
}

unsigned ProcessorsBeside(unsigned at_least) noexcept {
  const unsigned processors = os::UsableProcessors();
  const auto prints = static_cast<unsigned>(std::max(PrintsInProgress(), 1));
  if (processors < at_least || (prints > 1 && processors < kThreadsPerPrint * prints)) return 0;
  return processors;
}

namespace {

// A print's share of the processors beside it (ProcessorsBeside(at_least)) among the prints in
// progress; 0 where there are none.
unsigned ShareBeside(unsigned at_least) noexcept {
  const unsigned processors = ProcessorsBeside(at_least);
  const auto prints = static_cast<unsigned>(std::max(PrintsInProgress(), 1));
  return processors / prints;
}

}  // namespace

unsigned ThreadsBeside(unsigned at_least, unsigned at_most) noexcept {
  const unsigned share = ShareBeside(at_least);
  return share <= 1 ? 0 : std::min(share - 1, at_most);
}

unsigned WorkersBeside(unsigned at_least, unsigned at_most) noexcept {
  const unsigned share = ShareBeside(at_least);
  return share <= 1 ? 0 : std::min(share, at_most);
}

std::size_t SplitJobs(int wanted, std::size_t companies, std::size_t at_most) noexcept {
  const std::size_t jobs = wanted > 0 ? static_cast<std::size_t>(wanted)
                                      : std::clamp<std::size_t>(os::UsableProcessors(), 1, at_most);
  return std::max<std::size_t>(1, std::min(jobs, companies));
}

struct WorkerPool::Slot {
  Job job;
  uint64_t number = 0;
  bool done = false;
  bool raised = false;  // its exception has been raised, by its ticket or by WaitAll
  std::exception_ptr error;
  WorkerPool* pool = nullptr;
};

namespace {

std::exception_ptr Interrupted() {
  return std::make_exception_ptr(Exception("trabalho interrompido"));
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
      break;  // the workers that started share the jobs
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    DropQueued();
  }
  queued_.notify_all();
  finished_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

WorkerPool::Ticket WorkerPool::Post(Job job) {
  auto slot = std::make_shared<Slot>();
  slot->job = std::move(job);
  slot->pool = this;
  if (threads_.empty()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slot->number = posted_++;
    }
    std::exception_ptr error;
    try {
      slot->job(0);
    } catch (...) {
      error = std::current_exception();
    }
    Finish(slot, error, false);
    return Ticket(std::move(slot));
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot->number = posted_++;
    queue_.push_back(slot);
  }
  queued_.notify_one();
  return Ticket(std::move(slot));
}

void WorkerPool::Finish(const std::shared_ptr<Slot>& slot, std::exception_ptr error,
                        bool was_running) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (was_running) --running_;
    slot->job = nullptr;  // what the job holds is released where it ran
    slot->error = error;
    slot->done = true;
    if (error && (first_error_ == nullptr || slot->number < first_error_->number)) {
      first_error_ = slot;
    }
  }
  finished_.notify_all();
}

void WorkerPool::Work(unsigned worker) {
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      slot = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    std::exception_ptr error;
    try {
      slot->job(worker);
    } catch (...) {
      error = std::current_exception();
    }
    Finish(slot, error, true);
  }
}

void WorkerPool::WaitAll() {
  std::shared_ptr<Slot> failed;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    if (first_error_ != nullptr && !first_error_->raised) {
      first_error_->raised = true;
      failed = first_error_;
    }
  }
  if (failed != nullptr) std::rethrow_exception(failed->error);
}

void WorkerPool::Cancel() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    DropQueued();
  }
  finished_.notify_all();
}

void WorkerPool::DropQueued() {
  for (const std::shared_ptr<Slot>& slot : queue_) {
    slot->job = nullptr;
    slot->error = Interrupted();
    slot->done = true;
  }
  queue_.clear();
}

void WorkerPool::Ticket::Wait() {
  if (slot_ == nullptr) return;
  WorkerPool& pool = *slot_->pool;
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(pool.mutex_);
    pool.finished_.wait(lock, [&] { return slot_->done; });
    if (slot_->error && !slot_->raised) {
      slot_->raised = true;
      error = slot_->error;
    }
  }
  if (error) std::rethrow_exception(error);
}

bool WorkerPool::Ticket::Done() const {
  if (slot_ == nullptr) return true;
  const std::lock_guard<std::mutex> lock(slot_->pool->mutex_);
  return slot_->done;
}

}  // namespace krw::print
