#pragma once

// A zip archive written in one pass to a stream, and a deflate stream compressed in pieces on
// worker threads. The workbook is such an archive; its large parts are compressed as they are
// written, piece by piece, and the pieces joined into one stream.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "krw/export.h"

namespace krw::zip {

// Threads that deflate pieces; with no threads a piece is deflated where it is handed over.
class KRW_HOST_API CompressionPool {
 public:
  // `threads` < 0: the threads a print may start beside its own (print::ThreadsBeside), at
  // most 4.
  explicit CompressionPool(int threads = -1);
  ~CompressionPool();
  CompressionPool(const CompressionPool&) = delete;
  CompressionPool& operator=(const CompressionPool&) = delete;
  int Threads() const noexcept;

  struct Job;
  // Queues `job` (or deflates it at once with no threads).
  void Submit(const std::shared_ptr<Job>& job);
  // Waits until `job` is deflated.
  void Wait(Job& job);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One deflate stream (raw, as a zip entry holds it) made of pieces: each piece is deflated on
// its own at level 1 and ends on a byte boundary (a sync flush; the last one ends the stream),
// so that the pieces joined in order are one stream. The compressed pieces go to `sink` in
// order, on the thread that pushes; at most a few pieces are in flight at once.
class KRW_HOST_API Deflater {
 public:
  using Sink = std::function<void(std::string_view compressed)>;
  Deflater(CompressionPool& pool, Sink sink);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Hands over the bytes in `piece` as the next piece; `piece` comes back empty (with room).
  void Push(std::string& piece);
  // Ends the stream with `last` (may be empty) as its last piece; every piece is then in sink.
  void Finish(std::string& last);

  uint32_t Crc() const noexcept { return crc_; }
  uint64_t RawSize() const noexcept { return raw_size_; }
  uint64_t CompressedSize() const noexcept { return compressed_size_; }

 private:
  void Queue(std::string& piece, bool last);
  void DrainFront();

  CompressionPool& pool_;
  Sink sink_;
  std::vector<std::shared_ptr<CompressionPool::Job>> pending_;  // in order; front first
  std::size_t front_ = 0;
  std::vector<std::string> spare_;
  uint32_t crc_ = 0;
  uint64_t raw_size_ = 0, compressed_size_ = 0;
  bool finished_ = false;
};

// Deflates `data` as one piece (level 1); `last` ends the stream. Raises Exception on a zlib
// error.
KRW_HOST_API void DeflatePiece(std::string_view data, bool last, std::string& out);
KRW_HOST_API uint32_t Crc32(uint32_t crc, std::string_view data) noexcept;
KRW_HOST_API uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t second_size) noexcept;

// A zip archive written front to back: each entry's local header, its deflated bytes, then the
// central directory. Every entry has the same fixed time stamp (1 January 1980), so that the same
// content gives the same bytes. ZIP64 records are written only where a size or an offset needs
// them (or for every entry with `always_zip64`, which the tests use). Write errors raise
// Exception("erro ao gravar a saída: ...").
class KRW_HOST_API ZipWriter {
 public:
  explicit ZipWriter(std::FILE* out, bool always_zip64 = false);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // An entry whose bytes are all at hand: deflated here.
  void Add(std::string_view name, std::string_view data);
  // An entry deflated beforehand: `body` writes its `compressed_size` bytes through Write().
  void AddDeflated(std::string_view name, uint32_t crc, uint64_t raw_size, uint64_t compressed_size,
                   const std::function<void()>& body);
  void Write(std::string_view bytes);
  // Writes the central directory and flushes the stream.
  void Finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc;
    uint64_t raw_size, compressed_size, offset;
  };
  void Flush();

  std::FILE* out_;
  bool always_zip64_;
  std::string buffer_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace krw::zip
