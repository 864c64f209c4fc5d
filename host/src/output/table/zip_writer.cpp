#include "krw/host/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "krw/host/fault.h"
#include "krw/host/write_error.h"
#include "krw/platform.h"
#include "print/threads.h"

namespace krw::zip {

// ---- deflate in pieces ----

struct CompressionPool::Job {
  std::string input, output;
  bool last = false;
  uint32_t crc = 0;
  std::string error;  // a zlib failure, raised on the thread that waits
  print::WorkerPool::Ticket ticket;
};

struct CompressionPool::State {
  explicit State(unsigned threads) : pool(threads) {}
  print::WorkerPool pool;
};

namespace {

void Run(CompressionPool::Job& job) {
  try {
    DeflatePiece(job.input, job.last, job.output);
  } catch (const Exception& e) {
    job.error = e.what();
  } catch (const std::bad_alloc&) {
    job.error = "memória insuficiente";
  }
  job.crc = Crc32(0, job.input);
}

}  // namespace

CompressionPool::CompressionPool(int threads)
    : state_(std::make_unique<State>(threads < 0 ? print::ThreadsBeside(2, 4)
                                                 : static_cast<unsigned>(threads))) {}

CompressionPool::~CompressionPool() = default;

int CompressionPool::Threads() const noexcept {
  return static_cast<int>(state_->pool.Threads());
}

void CompressionPool::Submit(const std::shared_ptr<Job>& job) {
  // The job's owner (a Deflater) waits for it before letting it go.
  Job* const piece = job.get();
  job->ticket = state_->pool.Post([piece](unsigned) { Run(*piece); });
}

void CompressionPool::Wait(Job& job) {
  // Run keeps a piece's failure in the job: the ticket itself raises nothing.
  job.ticket.Wait();
}

Deflater::Deflater(CompressionPool& pool, Sink sink) : pool_(pool), sink_(std::move(sink)) {}

Deflater::~Deflater() {
  // Pieces still queued are deflated by the pool before it goes, or waited for here: a job is
  // never left with a worker after its owner is gone.
  for (std::size_t i = front_; i < pending_.size(); ++i) {
    try {
      pool_.Wait(*pending_[i]);
    } catch (...) {  // nothing to raise to on the way out: the piece's error is dropped with it
    }
  }
}

void Deflater::Push(std::string& piece) {
  Queue(piece, false);
}

void Deflater::Finish(std::string& last) {
  if (finished_) return;
  Queue(last, true);
  while (front_ < pending_.size()) DrainFront();
  finished_ = true;
  // The buffers kept for the next pieces go with the stream's end: a workbook of many sheets
  // keeps every finished sheet's deflater until it is written, and would keep them all.
  spare_.clear();
  spare_.shrink_to_fit();
  last.clear();
  last.shrink_to_fit();
}

void Deflater::Queue(std::string& piece, bool last) {
  auto job = std::make_shared<CompressionPool::Job>();
  job->input.swap(piece);
  job->last = last;
  if (!spare_.empty()) {
    piece.swap(spare_.back());
    spare_.pop_back();
  }
  piece.clear();
  pending_.push_back(job);
  pool_.Submit(job);
  // Two pieces per thread in flight keep every thread busy while the writer fills the next.
  const std::size_t limit = static_cast<std::size_t>(pool_.Threads()) * 2;
  while (pending_.size() - front_ > limit) DrainFront();
}

void Deflater::DrainFront() {
  CompressionPool::Job& job = *pending_[front_];
  pool_.Wait(job);
  if (!job.error.empty()) throw Exception("erro ao comprimir a planilha: " + job.error);
  sink_(job.output);
  crc_ = Crc32Combine(crc_, job.crc, job.input.size());
  raw_size_ += job.input.size();
  compressed_size_ += job.output.size();
  spare_.push_back(std::move(job.input));
  pending_[front_].reset();
  ++front_;
  if (front_ == pending_.size()) {
    pending_.clear();
    front_ = 0;
  }
}

void DeflatePiece(std::string_view data, bool last, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Exception("erro ao comprimir a planilha: deflateInit2");
  }
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_END || (status == Z_OK && !last && z.avail_out > 0)) break;
    if (status != Z_OK && status != Z_BUF_ERROR) {
      throw Exception(std::string("erro ao comprimir a planilha: ") +
                      (z.msg != nullptr ? z.msg : "deflate"));
    }
    out.resize(out.size() * 2);
  }
  out.resize(z.total_out);
  // The room deflateBound asked for is the input's size: a piece in flight keeps only its own.
  out.shrink_to_fit();
}

uint32_t Crc32(uint32_t crc, std::string_view data) noexcept {
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {
    const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, bytes, n));
    bytes += n;
    left -= n;
  }
  return crc;
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t second_size) noexcept {
  // zlib's combination is the first CRC carried over the second's length in zero bytes, added
  // to the second: carried in steps, a length past z_off_t (32 bits on Windows) works too.
  uLong crc = first;
  while (second_size > 0) {
    const uint64_t step = std::min<uint64_t>(second_size, uint64_t{1} << 30);
    crc = crc32_combine(crc, 0, static_cast<z_off_t>(step));
    second_size -= step;
  }
  return static_cast<uint32_t>(crc ^ second);
}

// ---- the archive ----

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::size_t kBufferSize = 1 << 18;

void Put16(std::string& out, uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string& out, uint64_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, (value >> 16) & 0xFFFF);
}
void Put64(std::string& out, uint64_t value) {
  Put32(out, value & kMax32);
  Put32(out, value >> 32);
}

[[noreturn]] void WriteFailed() {
  text::ThrowWriteError(errno);
}

}  // namespace

ZipWriter::ZipWriter(std::FILE* out, bool always_zip64) : out_(out), always_zip64_(always_zip64) {
  buffer_.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::Add(std::string_view name, std::string_view data) {
  std::string deflated;
  DeflatePiece(data, true, deflated);
  AddDeflated(name, Crc32(0, data), data.size(), deflated.size(), [&] { Write(deflated); });
}

void ZipWriter::AddDeflated(std::string_view name, uint32_t crc, uint64_t raw_size,
                            uint64_t compressed_size, const std::function<void()>& body) {
  const bool zip64 = always_zip64_ || raw_size >= kMax32 || compressed_size >= kMax32;
  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, zip64 ? 45 : 20);  // the version needed to extract
  Put16(header, 0);                // flags
  Put16(header, 8);                // deflated
  Put16(header, 0);                // time
  Put16(header, kDosDate);
  Put32(header, crc);
  Put32(header, zip64 ? kMax32 : compressed_size);
  Put32(header, zip64 ? kMax32 : raw_size);
  Put16(header, name.size());
  Put16(header, zip64 ? 20 : 0);
  header.append(name);
  if (zip64) {
    Put16(header, 0x0001);
    Put16(header, 16);
    Put64(header, raw_size);
    Put64(header, compressed_size);
  }
  entries_.push_back({std::string(name), crc, raw_size, compressed_size, offset_});
  Write(header);
  const uint64_t start = offset_;
  body();
  if (offset_ - start != compressed_size) {
    throw Exception("erro ao gravar a planilha: a parte " + std::string(name) +
                    " não tem o tamanho esperado");
  }
}

void ZipWriter::Write(std::string_view bytes) {
  offset_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBufferSize - buffer_.size());
    buffer_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (buffer_.size() == kBufferSize) Flush();
  }
}

void ZipWriter::Flush() {
  if (buffer_.empty()) return;
  if (fault::WriteFails(fault::Site::kOutputWrite) ||
      std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
    WriteFailed();
  }
  buffer_.clear();
}

void ZipWriter::Finish() {
  const uint64_t directory_offset = offset_;
  std::string record;
  for (const Entry& entry : entries_) {
    record.clear();
    const bool big_raw = always_zip64_ || entry.raw_size >= kMax32;
    const bool big_compressed = always_zip64_ || entry.compressed_size >= kMax32;
    const bool big_offset = always_zip64_ || entry.offset >= kMax32;
    const uint16_t extra =
        static_cast<uint16_t>((big_raw ? 8 : 0) + (big_compressed ? 8 : 0) + (big_offset ? 8 : 0));
    const bool zip64 = extra > 0;
    Put32(record, 0x02014b50);
    Put16(record, zip64 ? 45 : 20);  // made by: MS-DOS attributes
    Put16(record, zip64 ? 45 : 20);
    Put16(record, 0);
    Put16(record, 8);
    Put16(record, 0);
    Put16(record, kDosDate);
    Put32(record, entry.crc);
    Put32(record, big_compressed ? kMax32 : entry.compressed_size);
    Put32(record, big_raw ? kMax32 : entry.raw_size);
    Put16(record, entry.name.size());
    Put16(record, zip64 ? extra + 4 : 0);
    Put16(record, 0);  // comment
    Put16(record, 0);  // disk
    Put16(record, 0);  // internal attributes
    Put32(record, 0);  // external attributes
    Put32(record, big_offset ? kMax32 : entry.offset);
    record.append(entry.name);
    if (zip64) {
      Put16(record, 0x0001);
      Put16(record, extra);
      if (big_raw) Put64(record, entry.raw_size);
      if (big_compressed) Put64(record, entry.compressed_size);
      if (big_offset) Put64(record, entry.offset);
    }
    Write(record);
  }
  const uint64_t directory_size = offset_ - directory_offset;
  record.clear();
  const bool zip64 = always_zip64_ || directory_offset >= kMax32 || directory_size >= kMax32 ||
                     entries_.size() >= 0xFFFF;
  if (zip64) {
    const uint64_t end64 = offset_;
    Put32(record, 0x06064b50);
    Put64(record, 44);
    Put16(record, 45);
    Put16(record, 45);
    Put32(record, 0);
    Put32(record, 0);
    Put64(record, entries_.size());
    Put64(record, entries_.size());
    Put64(record, directory_size);
    Put64(record, directory_offset);
    Put32(record, 0x07064b50);
    Put32(record, 0);
    Put64(record, end64);
    Put32(record, 1);
  }
  Put32(record, 0x06054b50);
  Put16(record, 0);
  Put16(record, 0);
  Put16(record, zip64 ? 0xFFFF : entries_.size());
  Put16(record, zip64 ? 0xFFFF : entries_.size());
  Put32(record, zip64 ? kMax32 : directory_size);
  Put32(record, zip64 ? kMax32 : directory_offset);
  Put16(record, 0);
  Write(record);
  Flush();
  if (fault::WriteFails(fault::Site::kOutputWrite) || std::fflush(out_) != 0) WriteFailed();
}

}  // namespace krw::zip
