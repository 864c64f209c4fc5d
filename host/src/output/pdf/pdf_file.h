#pragma once

// The PDF file as bytes: numbers and strings in PDF syntax, dates, the deflate stream of a
// page's contents and the file writer (objects, streams, the cross-reference table, the trailer).

#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/pdf_signature.h"
#include "krw/platform.h"
#include "output/pdf/pdf_archive.h"
#include "text/utf8.h"

namespace krw::render::pdf {

[[noreturn]] void WriteError(int error);

// Appends `value` with at most `decimals` decimals, trailing zeros left out ("12.5", "-3", "0").
void AppendNumber(std::string& out, double value, int decimals = 3);

void AppendInt(std::string& out, long long value);

// Four upper-case hex digits of `value` (below 0x10000).
void AppendHex4(std::string& out, unsigned value);

// The next code point of UTF-8 `text` at `i` (advanced past it); a byte that starts no valid
// sequence (an overlong form, a surrogate, a cut sequence) reads as U+FFFD, one byte long.
using text::NextCodePoint;

// A PDF text string: literal when ASCII, else UTF-16BE with its byte-order mark, in hex.
std::string TextString(std::string_view text);

// A moment (seconds since 1970) as a PDF date in UTC.
std::string PdfDate(long long seconds);

// The creation date as a PDF date in UTC: SOURCE_DATE_EPOCH (seconds since 1970) when set, so
// that the same print gives the same file, else now.
std::string CreationDate();

// The deflater of the page contents (libdeflate, a zlib stream as FlateDecode reads it), made
// once per thread: the same bytes in give the same bytes out on whichever thread compresses them.
// Level 1: at 10,000 units it is twice as fast as zlib's level 3, for a file 2.5 % larger (and
// 9 % smaller than the file of four hex digits a glyph at zlib's level 3).
class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `data` compressed into `out`.
  void Compress(std::string_view data, std::string& out) {
    if (compressor_ == nullptr) {
      compressor_ = libdeflate_alloc_compressor(1);
      if (compressor_ == nullptr) throw Exception("erro ao gerar o PDF: memória insuficiente");
    }
    out.resize(libdeflate_zlib_compress_bound(compressor_, data.size()));
    const std::size_t size =
        libdeflate_zlib_compress(compressor_, data.data(), data.size(), out.data(), out.size());
    if (size == 0) throw Exception("erro ao gerar o PDF: compressão");
    out.resize(size);
  }

 private:
  libdeflate_compressor* compressor_ = nullptr;
};

// The file being written: buffered, every write through the fault-injection site, the offset of
// each object kept for the cross-reference table.
class PdfFile {
 public:
  explicit PdfFile(std::FILE* out) : out_(out) {}

  void Write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kBuffer) Flush();
  }
  int Reserve() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size()) - 1;
  }
  // Starts object `number` (from Reserve) here.
  void BeginObject(int number) {
    offsets_[static_cast<std::size_t>(number)] = written_ + buffer_.size();
    std::string head = std::to_string(number);
    head += " 0 obj\n";
    Write(head);
  }
  // An object holding `dictionary` (without its << >>) and the stream `data`, compressed.
  void StreamObject(int number, std::string_view dictionary, std::string_view data) {
    deflater_.Compress(data, compressed_);
    CompressedStreamObject(number, dictionary, compressed_);
  }
  // An object holding the stream `data` as it is (the XMP packet, which stays readable).
  void PlainStreamObject(int number, std::string_view dictionary, std::string_view data) {
    BeginObject(number);
    std::string head = "<< /Length ";
    AppendInt(head, static_cast<long long>(data.size()));
    if (!dictionary.empty()) head.append(" ").append(dictionary);
    head += " >>\nstream\n";
    Write(head);
    Write(data);
    Write("\nendstream\nendobj\n");
  }
  // The same with the stream compressed already (by a Deflater).
  void CompressedStreamObject(int number, std::string_view dictionary,
                              std::string_view compressed) {
    BeginObject(number);
    std::string head = "<< /Filter /FlateDecode /Length ";
    AppendInt(head, static_cast<long long>(compressed.size()));
    if (!dictionary.empty()) head.append(" ").append(dictionary);
    head += " >>\nstream\n";
    Write(head);
    Write(compressed);
    Write("\nendstream\nendobj\n");
  }
  // Keeps checksums of the bytes written from now on, for Identifier().
  void KeepChecksums() {
    checksums_ = true;
    crc_ = crc32(0, nullptr, 0);
    adler_ = adler32(0, nullptr, 0);
  }
  // The file identifier of the bytes written so far (KeepChecksums).
  std::string Identifier() {
    Flush();
    return FileIdentifier(static_cast<uint32_t>(crc_), static_cast<uint32_t>(adler_), written_);
  }
  // Every byte written from now on also goes to `digest` (not owned); null: no longer.
  void Observe(PdfDigest* digest) {
    Flush();
    digest_ = digest;
  }
  std::size_t Offset() const { return written_ + buffer_.size(); }
  std::size_t Objects() const { return offsets_.size(); }

  // The cross-reference table, the trailer (with `extra` entries) and the end of the file;
  // returns the table's offset.
  std::size_t Finish(int root, int info, const std::string& extra = "") {
    const std::size_t xref = written_ + buffer_.size();
    std::string table = "xref\n0 ";
    AppendInt(table, static_cast<long long>(offsets_.size()));
    table += "\n0000000000 65535 f \n";
    char entry[24];
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                    static_cast<unsigned long long>(offsets_[i]));
      table += entry;
    }
    table += "trailer\n<< /Size ";
    AppendInt(table, static_cast<long long>(offsets_.size()));
    table += " /Root " + std::to_string(root) + " 0 R /Info " + std::to_string(info) + " 0 R" +
             extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    Write(table);
    return xref;
  }
  // Writes what is buffered and flushes the stream; raises on a write error.
  void Close() {
    Flush();
    if (fault::WriteFails(fault::Site::kOutputWrite) || std::fflush(out_) != 0) {
      WriteError(errno != 0 ? errno : EIO);
    }
  }
  ~PdfFile() = default;
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;

 private:
  static constexpr std::size_t kBuffer = 1 << 18;

  void Flush() {
    if (buffer_.empty()) return;
    if (checksums_) {
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer_.data()),
                   static_cast<uInt>(buffer_.size()));
      adler_ = adler32(adler_, reinterpret_cast<const Bytef*>(buffer_.data()),
                       static_cast<uInt>(buffer_.size()));
    }
    if (digest_ != nullptr) digest_->Update(buffer_);
    if (fault::WriteFails(fault::Site::kOutputWrite) ||
        std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
      WriteError(errno != 0 ? errno : EIO);
    }
    written_ += buffer_.size();
    buffer_.clear();
  }

  std::FILE* out_;
  std::string buffer_;
  std::size_t written_ = 0;
  std::vector<std::size_t> offsets_{0};  // object 0 is the free list's head
  Deflater deflater_;
  std::string compressed_;
  bool checksums_ = false;
  uLong crc_ = 0, adler_ = 0;
  PdfDigest* digest_ = nullptr;
};

}  // namespace krw::render::pdf
