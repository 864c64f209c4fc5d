#pragma once

// The calls a report makes on a rendering sink, recorded by the print's thread and played back
// by one other thread: the print's thread only copies each call's bytes into a block, and the
// placing of sections into pages and the writing of the spool happen beside the statement walk.
//
// The blocks go from the recording thread to the playing one in order, at most kBlocks at a time
// (memory stays that of the blocks, whatever the print's length); used blocks come back to be
// filled again. A failure of the player stops it: the recorder raises the player's exception at
// its next hand-over or at Close(), and what is recorded after it is dropped.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "krw/platform.h"
#include "text/varint.h"

namespace krw::render {

class CallTape {
 public:
  static constexpr std::size_t kBlockBytes = 512 * 1024;
  static constexpr std::size_t kBlocks = 4;

  // A block of recorded calls.
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };

  // Reads the calls of a block back in the order they were recorded.
  class Reader {
   public:
    explicit Reader(const Block& block) : at_(block.data.get()), end_(at_ + block.size) {}
    bool AtEnd() const { return at_ == end_; }
    uint8_t GetByte() {
      Need(1);
      return static_cast<uint8_t>(*at_++);
    }
    uint64_t GetNumber() {
      uint64_t value = 0;
      if (!text::GetVarint64([this] { return GetByte(); }, value)) {
        throw Exception("registro de chamadas da impressão inválido");
      }
      return value;
    }
    std::string_view GetText() {
      const uint64_t size = GetNumber();
      Need(size);
      const std::string_view text(at_, static_cast<std::size_t>(size));
      at_ += size;
      return text;
    }

   private:
    void Need(uint64_t bytes) const {
      if (bytes > static_cast<uint64_t>(end_ - at_)) {
        throw Exception("registro de chamadas da impressão inválido");
      }
    }
    const char* at_;
    const char* end_;
  };

  CallTape() = default;
  CallTape(const CallTape&) = delete;
  CallTape& operator=(const CallTape&) = delete;

  // --- The recording thread.

  // Room for a record of up to `bytes` bytes at Put*(): the current block is handed over when
  // it lacks the room. Raises the player's exception once it has failed.
  void Reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) >= bytes) [[likely]] {
      return;
    }
    Submit(bytes);
  }
  // After Reserve() of room for them.
  void PutByte(uint8_t byte) { *at_++ = static_cast<char>(byte); }
  void PutNumber(uint64_t value) { at_ += text::PutVarint64(value, at_); }
  void PutText(std::string_view text) {
    const std::size_t size = text.size();
    PutNumber(size);
    const char* from = text.data();
    // A report's names and values are mostly a few bytes long: those are copied in two moves
    // that overlap (never reading past the text) rather than through a call to memcpy.
    if (size >= 8 && size <= 16) {
      std::memcpy(at_, from, 8);
      std::memcpy(at_ + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
      std::memcpy(at_, from, 4);
      std::memcpy(at_ + size - 4, from + size - 4, 4);
    } else if (size > 0 && size < 4) {
      at_[0] = from[0];
      at_[size / 2] = from[size / 2];
      at_[size - 1] = from[size - 1];
    } else if (size > 16) {
      std::memcpy(at_, from, size);
    }
    at_ += size;
  }
  // The room a text takes at most.
  static constexpr std::size_t TextRoom(std::size_t size) { return kMaxNumberBytes + size; }
  static constexpr std::size_t kMaxNumberBytes = 10;

  // Hands the last block over, waits until the player has played everything and raises its
  // exception if it failed. The player's Take() then returns false.
  void Close() {
    Submit(0);
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    drained_.wait(lock, [&] { return finished_; });
    if (error_) std::rethrow_exception(error_);
  }

  // Stops the player without waiting for the blocks still queued (the print failed on its own
  // thread); its Take() returns false at once.
  void Abandon() {
    const std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    ready_.notify_all();
  }

  // --- The playing thread.

  // The next block, in `block` (whose old storage goes back for reuse); false once the tape is
  // closed and played, or abandoned.
  bool Take(Block& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (block.data) {
      block.size = 0;
      if (block.capacity == kBlockBytes) free_.push_back(std::move(block));
      block = Block{};
    }
    ready_.wait(lock, [&] { return abandoned_ || closed_ || !queued_.empty(); });
    if (abandoned_ || queued_.empty()) {
      finished_ = true;
      drained_.notify_all();
      return false;
    }
    block = std::move(queued_.front());
    queued_.pop_front();
    room_.notify_one();
    return true;
  }

  // The player failed: nothing more is played, and the recorder raises `error`.
  void Fail(std::exception_ptr error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::move(error);
    finished_ = true;
    room_.notify_all();
    drained_.notify_all();
  }

 private:
  // Queues the current block (when it holds anything) and starts a new one of room for
  // `bytes`, waiting while kBlocks are queued.
  void Submit(std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    if (current_.data) {
      current_.size = static_cast<std::size_t>(at_ - current_.data.get());
      if (current_.size > 0) {
        room_.wait(lock, [&] { return error_ || queued_.size() < kBlocks; });
        if (error_) std::rethrow_exception(error_);
        queued_.push_back(std::move(current_));
        ready_.notify_one();
      }
      current_ = Block{};
    }
    if (bytes == 0) {
      at_ = end_ = nullptr;
      return;
    }
    if (bytes <= kBlockBytes && !free_.empty()) {
      current_ = std::move(free_.back());
      free_.pop_back();
    } else {
      lock.unlock();
      current_.capacity = bytes <= kBlockBytes ? kBlockBytes : bytes;
      current_.data = std::make_unique<char[]>(current_.capacity);
    }
    at_ = current_.data.get();
    end_ = at_ + current_.capacity;
  }

  // The block being recorded into, and where its next byte and its end are: written at every
  // call, on cache lines the player does not touch.
  alignas(64) Block current_;
  char* at_ = nullptr;
  char* end_ = nullptr;

  alignas(64) std::mutex mutex_;
  std::condition_variable ready_, room_, drained_;
  std::deque<Block> queued_;
  std::vector<Block> free_;
  bool closed_ = false, abandoned_ = false, finished_ = false;
  std::exception_ptr error_;  // the player's failure, once it failed
};

}  // namespace krw::render
