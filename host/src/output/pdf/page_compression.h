#pragma once

// The compression of a PDF's page contents on threads beside the renderer.

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "output/pdf/pdf_file.h"

namespace krw::render::pdf {

// Page contents compressed on threads beside the renderer while it lays out the next pages
// (compression is about half of a PDF print's time on one thread). The pages wait in order and
// are written, oldest first, as soon as each is compressed: the file's bytes are those the
// renderer writes alone.
class PageCompression {
 public:
  // A page waiting to be written: its objects' numbers, its contents, compressed once done, and
  // the page object that follows them.
  struct Job {
    int contents = 0, page = 0;
    std::string data, compressed, object;
    bool done = false;
    std::exception_ptr error;
  };

  // Starts up to `workers` threads; false when none could be started.
  bool Start(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    limit_ = 2 * threads_.size() + 1;
    return !threads_.empty();
  }

  ~PageCompression() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Queues a page; while too many wait, writes the oldest through `write(job)`.
  template <typename Write>
  void Add(Job job, Write write) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
    if (jobs_.size() >= limit_) WriteOldest(write);
  }

  // Writes every page still waiting.
  template <typename Write>
  void Drain(Write write) {
    while (!jobs_.empty()) WriteOldest(write);
  }

 private:
  template <typename Write>
  void WriteOldest(Write write) {
    Job& job = jobs_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, [&] { return job.done; });
    }
    if (job.error) std::rethrow_exception(job.error);
    write(job);
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.pop_front();
    ++first_;
  }

  void Work() {
    Deflater deflater;
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [&] { return stop_ || taken_ < first_ + jobs_.size(); });
        if (stop_) return;
        job = &jobs_[taken_++ - first_];  // a deque's elements stay put as it grows and shrinks
      }
      try {
        deflater.Compress(job->data, job->compressed);
      } catch (...) {
        job->error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        job->done = true;
      }
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_, finished_;
  std::deque<Job> jobs_;   // not yet written, oldest first (only the renderer adds and removes)
  std::size_t first_ = 0;  // the number of the page at jobs_.front(), counted from 0
  std::size_t taken_ = 0;  // the number of the next page to compress
  std::size_t limit_ = 1;  // pages waiting at most
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The threads that compress a print's pages: -1, where the processors allow (two or more, and
// not while the other prints in progress already take them, the readers' rule), one less than
// the processors and at most three; 0, none.
unsigned Compressors(int wanted);

}  // namespace krw::render::pdf
