// PDF written by the host itself: the definition's paper, the text in the definition's font family
// (its regular and bold TrueType faces embedded as subsets, one glyph per character at the face's
// unscaled advances), rules and shading as path operators, each page's content compressed.

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "data/parallel_reads.h"
#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/host/pdf_signature.h"
#include "output/pdf/pdf_archive.h"
#include "output/pdf/pdf_name.h"
#include "output/pdf/true_type.h"
#include "output/render/renderer.h"

namespace krw::render {
namespace {

constexpr double kPtPerMm = 72.0 / 25.4;

[[noreturn]] void WriteError(int error) {
  throw Exception(std::string("erro ao gravar a saída: ") + std::strerror(error));
}

// Appends `value` with at most `decimals` decimals, trailing zeros left out ("12.5", "-3", "0").
void AppendNumber(std::string& out, double value, int decimals = 3) {
  static constexpr long long kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  long long scaled = std::llround(value * static_cast<double>(kScale[decimals]));
  if (scaled < 0) {
    out.push_back('-');
    scaled = -scaled;
  }
  long long whole = scaled / kScale[decimals];
  long long fraction = scaled % kScale[decimals];
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  while (n > 0) out.push_back(digits[--n]);
  if (fraction == 0) return;
  int places = decimals;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  out.push_back('.');
  for (int i = places - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, static_cast<std::size_t>(places));
}

void AppendInt(std::string& out, long long value) {
  out += std::to_string(value);
}

void AppendHex4(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char digits[4] = {kHex[value >> 12 & 15], kHex[value >> 8 & 15], kHex[value >> 4 & 15],
                          kHex[value & 15]};
  out.append(digits, 4);
}

// The next code point of UTF-8 `text` at `i` (advanced past it); a malformed sequence reads as
// U+FFFD, one byte long.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
  if (byte > 0xF4 || length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t code = byte & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    code = code << 6 | (next & 0x3Fu);
  }
  i += static_cast<std::size_t>(length);
  return code;
}

// A PDF text string: literal when ASCII, else UTF-16BE with its byte-order mark, in hex.
std::string TextString(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out.push_back('(');
    for (const char c : text) {
      if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(c));
        out += escaped;
      } else {
        out.push_back(c);
      }
    }
    out.push_back(')');
    return out;
  }
  out = "<FEFF";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t code = NextCodePoint(text, i);
    if (code >= 0x10000) {
      AppendHex4(out, 0xD800 + ((code - 0x10000) >> 10));
      AppendHex4(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      AppendHex4(out, code);
    }
  }
  out.push_back('>');
  return out;
}

// A moment (seconds since 1970) as a PDF date in UTC.
std::string PdfDate(long long seconds) {
  const DateParts day =
      DecodeDateTime(EncodeDate(1970, 1, 1) + static_cast<double>(seconds / 86400));
  const long long time = seconds % 86400;
  char text[40];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02lld%02lld%02lldZ", day.year, day.month,
                day.day, time / 3600, time / 60 % 60, time % 60);
  return text;
}

// The creation date as a PDF date in UTC: SOURCE_DATE_EPOCH (seconds since 1970) when set, so
// that the same print gives the same file, else now.
std::string CreationDate() {
  long long seconds = 0;
  if (!os::SourceDateEpoch(seconds)) seconds = static_cast<long long>(std::time(nullptr));
  return PdfDate(seconds);
}

// A zlib stream for the page contents, made once and reset for each: the same bytes in give the
// same bytes out on whichever thread compresses them.
class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (ready_) deflateEnd(&zlib_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `data` compressed into `out`.
  void Compress(std::string_view data, std::string& out) {
    if (!ready_) {
      zlib_ = {};
      // Level 3: at 10,000 units level 6 took twice as long for a file 12 % smaller.
      if (deflateInit(&zlib_, 3) != Z_OK) throw Exception("erro ao gerar o PDF: zlib");
      ready_ = true;
    } else {
      deflateReset(&zlib_);
    }
    out.resize(deflateBound(&zlib_, static_cast<uLong>(data.size())));
    zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zlib_.avail_in = static_cast<uInt>(data.size());
    zlib_.next_out = reinterpret_cast<Bytef*>(out.data());
    zlib_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zlib_, Z_FINISH) != Z_STREAM_END) throw Exception("erro ao gerar o PDF: zlib");
    out.resize(zlib_.total_out);
  }

 private:
  z_stream zlib_{};
  bool ready_ = false;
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

// A face as the document uses it: the characters met, each given a character id of the
// document's own (1, 2, ... in the order met; 0 is the face's missing glyph) that names one
// glyph and one character, so that the text extracts exactly even where two characters share
// a glyph or the face lacks one.
struct FaceUse {
  const TrueTypeFont* face = nullptr;
  std::string resource;               // "F1", "F2"
  std::vector<uint16_t> glyphs{0};    // per character id
  std::vector<char32_t> codes{0};     // per character id
  std::vector<uint16_t> advances{0};  // per character id, font units
  uint16_t latin[256] = {};           // the id of characters below U+0100; 0: not yet met
  std::unordered_map<char32_t, uint16_t> others;

  uint16_t Id(char32_t code) {
    uint16_t* slot = nullptr;
    if (code < 256) {
      slot = &latin[code];
      if (*slot != 0) return *slot;
    } else {
      const auto found = others.find(code);
      if (found != others.end()) return found->second;
    }
    // Two bytes name a character in the page's text: past the last id a character would be
    // drawn as the missing glyph and lost to the text, with no word. That is an error.
    if (glyphs.size() >= 0xFFFF) {
      throw Exception("o documento usa mais de 65534 caracteres diferentes na fonte '" +
                      face->Family() + "', mais do que uma fonte do PDF distingue");
    }
    const uint16_t glyph = face->GlyphOf(code);
    const auto id = static_cast<uint16_t>(glyphs.size());
    glyphs.push_back(glyph);
    codes.push_back(code);
    advances.push_back(static_cast<uint16_t>(face->Advance(glyph)));
    if (slot != nullptr) {
      *slot = id;
    } else {
      others.emplace(code, id);
    }
    return id;
  }
  bool Used() const { return glyphs.size() > 1; }
};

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
// the processors and at most kMaxCompressors; 0, none.
constexpr unsigned kMaxCompressors = 3;
unsigned Compressors(int wanted) {
  if (wanted >= 0) return std::min(static_cast<unsigned>(wanted), kMaxCompressors);
  const unsigned processors = data::ProcessorsBeside(2);
  return processors == 0 ? 0 : std::min(processors - 1, kMaxCompressors);
}

class PdfRenderer final : public Renderer {
 public:
  PdfRenderer(std::FILE* out, char decimal_separator, int compressors, PdfOptions options)
      : file_(out),
        decimal_(decimal_separator),
        options_(std::move(options)),
        compressors_(compressors) {}

  void BeginDocument(const Definition& definition, int pages) override {
    page_ = definition.page;
    title_ = definition.title;
    left_ = page_.margin_left_mm * kPtPerMm;
    top_ = page_.margin_top_mm * kPtPerMm;
    column_ = page_.ColumnWidthPt();
    line_ = page_.LineHeightPt();
    scale_ = page_.FontScale();
    height_ = page_.HeightPt();
    family_ = FindFontFamily(page_.font_family);
    faces_[0].face = family_.regular.get();
    faces_[0].resource = "F1";
    faces_[1].face = family_.bold.get();
    faces_[1].resource = "F2";
    if (options_.archive || options_.signer != nullptr) file_.KeepChecksums();
    if (options_.signer != nullptr) {
      digest_ = options_.signer->StartDigest();
      file_.Observe(digest_.get());
    }
    if (options_.archive) {
      for (const std::string& name : options_.fallback_families) {
        FontFamily fallback;
        try {
          fallback = FindFontFamily(name);
        } catch (const Exception&) {
          continue;  // a fallback family this machine lacks is no fault
        }
        for (const TrueTypeFont* face : {fallback.regular.get(), fallback.bold.get()}) {
          fallbacks_.emplace_back();
          fallbacks_.back().face = face;
          fallbacks_.back().resource = "F" + std::to_string(fallbacks_.size() + 2);
        }
        fallback_families_.push_back(std::move(fallback));
      }
    }
    file_.Write("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    catalog_ = file_.Reserve();
    pages_ = file_.Reserve();
    resources_ = file_.Reserve();
    page_objects_.reserve(static_cast<std::size_t>(pages > 0 ? pages : 0));
    media_box_ = "[0 0 ";
    AppendNumber(media_box_, page_.WidthPt());
    media_box_ += " ";
    AppendNumber(media_box_, height_);
    media_box_ += "]";
    if (const unsigned workers = Compressors(compressors_); workers > 0) {
      compression_ = std::make_unique<PageCompression>();
      if (!compression_->Start(workers)) compression_.reset();
    }
  }

  void BeginPage(int number) override {
    page_number_ = number;
    content_.clear();
    overlays_.clear();
    for (auto& [key, font] : fonts_) {
      font.pending.clear();
      font.pending_ids.clear();
    }
  }

  void Text(const Field& field, int top, std::string_view text) override {
    if (text.empty()) return;
    SizedFont& font = FontFor(field);
    const double box_left = left_ + field.column * column_;
    const double box_width = field.width * column_;
    const double box_right = box_left + box_width;
    const std::size_t split =
        field.align == Align::kDecimal ? DecimalSplit(text, decimal_) : std::string_view::npos;
    field_ = &field;
    shown_ = text;
    Measure(font, text, split);
    double x = box_left;
    switch (field.align) {
      case Align::kLeft:
        break;
      case Align::kRight:
        x = box_right - run_width_;
        break;
      case Align::kCenter:
        x = box_left + (box_width - run_width_) / 2;
        break;
      case Align::kDecimal:
        x = box_right - font.fraction_width - run_before_split_;
        if (x + run_width_ > box_right) x = box_right - run_width_;
        break;
    }
    const bool overflows = x < box_left - 0.01 || x + run_width_ > box_right + 0.01;
    // The rule of every output for an amount: more characters than its columns, and it would
    // lose digits; it shows as a "#" for each column instead (OverflowsColumn).
    const bool amount = field.align == Align::kRight || field.align == Align::kDecimal;
    const bool marked = amount && (overflows || OverflowsColumn(field, text));
    double scale = 1;
    if (marked) {
      const std::string marks(static_cast<std::size_t>(field.width), '#');
      Measure(font, marks, std::string_view::npos);
      // A "#" is wider than a column: the marks are narrowed to the column's width.
      if (run_width_ > box_width) scale = box_width / run_width_;
      x = box_right - run_width_ * scale;
    } else if (overflows) {
      x = box_left;
    }
    const double line_top = top_ + (top + field.line) * line_;
    const double baseline = line_top + (line_ - font.height) / 2 + font.ascent;
    if (marked || overflows) {
      // Shown in place, clipped to its box, over the page's shading and rules (drawn at the
      // page's end): a fill drawn before the shading would be painted over.
      overlays_ += "q ";
      AppendRectangle(overlays_, box_left, line_top, box_width, line_);
      overlays_ += " W n";
      const auto begin_text = [&](const SizedFont& each) {
        overlays_ += " BT /";
        overlays_ += each.face->resource;
        overlays_ += ' ';
        AppendNumber(overlays_, each.size, 6);
        overlays_ += " Tf\n";
        if (scale < 1) {
          AppendNumber(overlays_, scale * 100, 3);
          overlays_ += " Tz\n";
        }
      };
      if (!mixed_) {
        begin_text(font);
        const Placed placed{x, baseline, 0, run_ids_.size()};
        AppendGlyphs(overlays_, font, &placed, 1, run_ids_.data());
        overlays_ += "ET Q\n";
      } else {
        ForEachFaceRun(x, [&](SizedFont& each, double at, std::size_t first, std::size_t count) {
          begin_text(each);
          const Placed placed{at, baseline, first, count};
          AppendGlyphs(overlays_, each, &placed, 1, run_ids_.data());
          overlays_ += "ET";
        });
        overlays_ += " Q\n";
      }
    } else if (mixed_) {
      ForEachFaceRun(x, [&](SizedFont& each, double at, std::size_t first, std::size_t count) {
        each.pending.push_back({at, baseline, each.pending_ids.size(), count});
        each.pending_ids.insert(each.pending_ids.end(), run_ids_.begin() + first,
                                run_ids_.begin() + first + count);
      });
    } else {
      // Shown at the end of the page, all texts of a font together after the rules.
      font.pending.push_back({x, baseline, font.pending_ids.size(), run_ids_.size()});
      font.pending_ids.insert(font.pending_ids.end(), run_ids_.begin(), run_ids_.end());
    }
  }

  // Rules and shading are collected per style and drawn at the end of the page, one path each.
  void DrawRule(const Rule& rule, int top, bool band_has_lines) override {
    const double x0 = left_ + rule.from * column_;
    const double x1 = left_ + rule.to * column_;
    const double line_top = top_ + (top + rule.line) * line_;
    const double y = band_has_lines ? line_top + line_ / 2 : line_top;
    switch (rule.style) {
      case RuleStyle::kShade:
        shades_.push_back({x0, x1, line_top});
        break;
      case RuleStyle::kDouble:
        strokes_[static_cast<int>(rule.style)].push_back({x0, x1, y - 0.9});
        strokes_[static_cast<int>(rule.style)].push_back({x0, x1, y + 0.9});
        break;
      default:
        strokes_[static_cast<int>(rule.style)].push_back({x0, x1, y});
        break;
    }
  }

  void EndPage() override {
    std::string& out = content_;
    if (!shades_.empty()) {
      out += "0.894 0.91 0.933 rg\n";
      for (const Segment& shade : shades_) {
        AppendRectangle(out, shade.x0, shade.y, shade.x1 - shade.x0, line_);
        out += '\n';
      }
      out += "f 0 g\n";
      shades_.clear();
    }
    struct Pen {
      RuleStyle style;
      const char* setup;
      bool dotted;
    };
    // Dots: 0.9 pt long every 2 pt, on a grid that starts at the sheet's left edge, so that
    // dotted rules one above the other line up.
    static constexpr Pen kPens[] = {{RuleStyle::kThin, "0 G 0.5 w\n", false},
                                    {RuleStyle::kThick, "0 G 1.2 w\n", false},
                                    {RuleStyle::kDouble, "0 G 0.45 w\n", false},
                                    {RuleStyle::kDotted, "0.25 G 0.5 w\n", true}};
    for (const Pen& pen : kPens) {
      std::vector<Segment>& segments = strokes_[static_cast<int>(pen.style)];
      if (segments.empty()) continue;
      out += pen.setup;
      for (const Segment& segment : segments) {
        if (pen.dotted) {
          out += "[0.9 1.1] ";
          AppendNumber(out, std::fmod(segment.x0, 2.0));
          out += " d ";
        }
        AppendNumber(out, segment.x0);
        out += ' ';
        AppendNumber(out, height_ - segment.y);
        out += " m ";
        AppendNumber(out, segment.x1);
        out += ' ';
        AppendNumber(out, height_ - segment.y);
        out += pen.dotted ? " l S\n" : " l\n";
      }
      out += pen.dotted ? "[] 0 d\n" : "S\n";
      segments.clear();
    }
    for (auto& [key, font] : fonts_) {
      if (font.pending.empty()) continue;
      out += "BT /";
      out += font.face->resource;
      out += ' ';
      AppendNumber(out, font.size, 6);
      out += " Tf\n";
      AppendGlyphs(out, font, font.pending.data(), font.pending.size(), font.pending_ids.data());
      out += "ET\n";
      font.pending.clear();
      font.pending_ids.clear();
    }
    out += overlays_;
    overlays_.clear();
    const int contents = file_.Reserve();
    const int page = file_.Reserve();
    std::string object = "<< /Type /Page /Parent " + std::to_string(pages_) + " 0 R /MediaBox " +
                         media_box_ + " /Resources " + std::to_string(resources_) +
                         " 0 R /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n";
    page_objects_.push_back(page);
    if (page_objects_.size() == 1) first_page_ = object;
    if (compression_) {
      PageCompression::Job job;
      job.contents = contents;
      job.page = page;
      job.data.swap(content_);
      job.object = std::move(object);
      compression_->Add(std::move(job), [this](PageCompression::Job& done) { WritePage(done); });
    } else {
      file_.StreamObject(contents, "", out);
      file_.BeginObject(page);
      file_.Write(object);
    }
    content_.clear();
  }

  void Describe(const DocumentInfo& info) override { info_ = info; }

  void EndDocument() override {
    if (compression_) {
      compression_->Drain([this](PageCompression::Job& done) { WritePage(done); });
    }
    std::string fonts;
    const auto add_font = [&](const FaceUse& use) {
      if (!use.Used()) return;
      const int font = WriteFont(use);
      fonts += " /" + use.resource + " " + std::to_string(font) + " 0 R";
    };
    for (const FaceUse& use : faces_) add_font(use);
    for (const FaceUse& use : fallbacks_) add_font(use);
    file_.BeginObject(resources_);
    file_.Write("<< /Font <<" + fonts + " >> >>\nendobj\n");
    file_.BeginObject(pages_);
    std::string kids =
        "<< /Type /Pages /Count " + std::to_string(page_objects_.size()) + " /Kids [";
    for (std::size_t i = 0; i < page_objects_.size(); ++i) {
      kids += i % 10 == 0 ? "\n" : " ";
      kids += std::to_string(page_objects_[i]) + " 0 R";
    }
    kids += "] >>\nendobj\n";
    file_.Write(kids);
    std::string catalog = "<< /Type /Catalog /Pages " + std::to_string(pages_) + " 0 R";
    ArchiveInfo described{
        title_,        info_.author, info_.subject, "krw " KRW_VERSION, "krw " KRW_VERSION,
        CreationDate()};
    if (options_.archive) {
      for (std::string* text : {&described.title, &described.author, &described.subject}) {
        *text = WithoutControls(*text);
      }
      const int metadata = file_.Reserve(), profile = file_.Reserve();
      file_.PlainStreamObject(metadata, "/Type /Metadata /Subtype /XML", XmpPacket(described));
      file_.StreamObject(profile, "/N 3", SrgbIccProfile());
      catalog += " /Metadata " + std::to_string(metadata) +
                 " 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1"
                 " /OutputConditionIdentifier (sRGB IEC61966-2.1) /RegistryName"
                 " (http://www.color.org) /Info (sRGB IEC61966-2.1) /DestOutputProfile " +
                 std::to_string(profile) + " 0 R >>]";
    }
    file_.BeginObject(catalog_);
    file_.Write(catalog + " >>\nendobj\n");
    const int info = file_.Reserve();
    file_.BeginObject(info);
    std::string dictionary = "<<";
    const auto entry = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      dictionary += std::string(" /") + key + " " + TextString(value);
    };
    entry("Title", described.title);
    entry("Author", described.author);
    entry("Subject", described.subject);
    entry("Creator", described.creator);
    entry("Producer", described.producer);
    dictionary += " /CreationDate (" + described.created + ") >>\nendobj\n";
    file_.Write(dictionary);
    std::string identifier;
    if (options_.archive || options_.signer != nullptr) {
      std::string hex = "<";
      for (const char c : file_.Identifier()) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        hex += pair;
      }
      hex += ">";
      identifier = " /ID [" + hex + " " + hex + "]";
    }
    const std::size_t xref = file_.Finish(catalog_, info, identifier);
    if (options_.signer != nullptr) Sign(catalog, info, identifier, xref);
    file_.Close();
  }

 private:
  // Appends the incremental update that signs the file: the catalog with a form holding one
  // signature field, the first page with the field's (invisible) widget, the signature
  // dictionary whose byte range covers every byte of the file but its /Contents, and the update's
  // cross-reference section. The CMS signature goes into the placeholder once the bytes around
  // it are digested.
  void Sign(const std::string& catalog, int info, const std::string& identifier,
            std::size_t previous) {
    const PdfSigner& signer = *options_.signer;
    file_.Observe(nullptr);
    const int field = file_.Reserve(), value = file_.Reserve();
    const std::size_t start = file_.Offset();
    std::string update;
    std::vector<std::pair<int, std::size_t>> objects;
    const auto object = [&](int number, const std::string& body) {
      objects.emplace_back(number, start + update.size());
      update += std::to_string(number) + " 0 obj\n" + body;
    };
    object(catalog_, catalog + " /AcroForm << /Fields [" + std::to_string(field) +
                         " 0 R] /SigFlags 3 >> >>\nendobj\n");
    static constexpr std::string_view kEnd = " >>\nendobj\n";
    object(page_objects_.front(), first_page_.substr(0, first_page_.size() - kEnd.size()) +
                                      " /Annots [" + std::to_string(field) + " 0 R]" +
                                      std::string(kEnd));
    // Print and locked: an archive wants every annotation printable.
    object(field,
           "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Assinatura1) /F 132 /Rect [0 0 0 0]"
           " /P " +
               std::to_string(page_objects_.front()) + " 0 R /V " + std::to_string(value) +
               " 0 R >>\nendobj\n");
    const auto now = static_cast<long long>(std::time(nullptr));
    static constexpr std::string_view kRange = "[0 0000000000 0000000000 0000000000]";
    const std::size_t room = signer.SignatureRoom();
    object(value,
           "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached"
           " /ByteRange " +
               std::string(kRange) + " /Contents <" + std::string(2 * room, '0') + "> /M (" +
               PdfDate(now) + ") >>\nendobj\n");
    std::sort(objects.begin(), objects.end());
    const std::size_t xref = start + update.size();
    update += "xref\n0 1\n0000000000 65535 f \n";
    char entry[40];
    for (const auto& [number, offset] : objects) {
      std::snprintf(entry, sizeof entry, "%d 1\n%010llu 00000 n \n", number,
                    static_cast<unsigned long long>(offset));
      update += entry;
    }
    update += "trailer\n<< /Size " + std::to_string(file_.Objects()) + " /Root " +
              std::to_string(catalog_) + " 0 R /Info " + std::to_string(info) + " 0 R" +
              identifier + " /Prev " + std::to_string(previous) + " >>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n";

    const std::size_t range_at = update.find(kRange);
    const std::size_t open = update.find('<', range_at), close = open + 2 * room + 1;
    const std::size_t end = start + update.size();
    std::string range = "[0 " + std::to_string(start + open) + " " +
                        std::to_string(start + close + 1) + " " +
                        std::to_string(end - (start + close + 1)) + "]";
    range.resize(kRange.size(), ' ');
    update.replace(range_at, kRange.size(), range);
    digest_->Update(std::string_view(update).substr(0, open));
    digest_->Update(std::string_view(update).substr(close + 1));
    const std::string signature = signer.Sign(digest_->Finish(), now);
    if (signature.size() > room) throw Exception("erro ao assinar o PDF: a assinatura não coube");
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < signature.size(); ++i) {
      const auto byte = static_cast<unsigned char>(signature[i]);
      update[open + 1 + 2 * i] = kHex[byte >> 4];
      update[open + 2 + 2 * i] = kHex[byte & 15];
    }
    file_.Write(update);
  }

  // A page compressed beside the renderer: its contents and the page object, in the order the
  // renderer alone writes them.
  void WritePage(PageCompression::Job& job) {
    file_.CompressedStreamObject(job.contents, "", job.compressed);
    file_.BeginObject(job.page);
    file_.Write(job.object);
  }

  // A text placed on the page: its start (from the page's top) and its character ids.
  struct Placed {
    double x, baseline;
    std::size_t first, count;
  };

  struct SizedFont {
    FaceUse* face = nullptr;
    double size = 0;
    double units = 0;  // points per font unit
    double ascent = 0, height = 0;
    double fraction_width = 0;  // the decimal separator and the decimals
    // The texts of the page not yet shown: where each starts and its ids in pending_ids.
    std::vector<Placed> pending;
    std::vector<uint16_t> pending_ids;
  };

  // Measures `text` in `font` into run_ids_, run_width_ and run_before_split_ (the distance from
  // the start to byte `split`, or the width when there is none).
  // In a PDF/A file a character the face lacks comes from a fallback face (run_fonts_, with
  // mixed_ set, then names the font of each character).
  void Measure(SizedFont& font, std::string_view text, std::size_t split) {
    run_ids_.clear();
    run_fonts_.clear();
    mixed_ = false;
    unsigned advance = 0;
    double fallback = 0;  // points: the characters of fallback faces
    run_before_split_ = -1;
    FaceUse& face = *font.face;
    for (std::size_t i = 0; i < text.size();) {
      if (i == split) run_before_split_ = advance * font.units + fallback;
      const char32_t code = NextCodePoint(text, i);
      if (options_.archive && face.face->GlyphOf(code) == 0) {
        SizedFont& other = FallbackFor(font, code);
        const uint16_t id = other.face->Id(code);
        if (!mixed_) run_fonts_.assign(run_ids_.size(), &font);
        mixed_ = true;
        run_ids_.push_back(id);
        run_fonts_.push_back(&other);
        fallback += other.face->advances[id] * other.units;
        continue;
      }
      const uint16_t id = face.Id(code);
      run_ids_.push_back(id);
      if (mixed_) run_fonts_.push_back(&font);
      advance += face.advances[id];
    }
    run_width_ = advance * font.units + fallback;
    if (run_before_split_ < 0) run_before_split_ = run_width_;
  }

  // The font, at `font`'s size, of the first fallback face that has `code`; raises naming the
  // character, the page and the field when none has it.
  SizedFont& FallbackFor(const SizedFont& font, char32_t code) {
    const bool bold = font.face == &faces_[1];
    for (std::size_t k = bold ? 1 : 0; k < fallbacks_.size(); k += 2) {
      if (fallbacks_[k].face->GlyphOf(code) == 0) continue;
      const auto key = std::make_pair(static_cast<int>(k) + 2, font.size);
      auto found = fonts_.find(key);
      if (found != fonts_.end()) return found->second;
      SizedFont& other = fonts_[key];
      other.face = &fallbacks_[k];
      other.size = font.size;
      other.units = font.size / other.face->face->UnitsPerEm();
      return other;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    std::string where = "página " + std::to_string(page_number_);
    if (field_ != nullptr && field_->source == Source::kParam) {
      where += ", campo " + field_->name;
    } else if (field_ != nullptr && field_->source == Source::kValue) {
      where += ", valor do cabeçalho ou do encerramento";
    }
    std::string character;
    if (code >= 0x20 && code != 0x7F) {
      for (std::size_t i = 0; i < shown_.size();) {
        const std::size_t start = i;
        if (NextCodePoint(shown_, i) == code) {
          character = "'" + std::string(shown_.substr(start, i - start)) + "' ";
          break;
        }
      }
    }
    throw Exception("o caractere " + character + "(" + hex + ") não existe na fonte '" +
                    page_.font_family + "' nem nas de reserva, e o PDF/A não admite o glifo " +
                    "ausente (" + where + ": '" + std::string(shown_) + "')");
  }

  // Calls `each(font, x, first, count)` for every stretch of run_ids_ in one font (mixed_),
  // `x` being where it starts when the run starts at `start`.
  template <typename Each>
  void ForEachFaceRun(double start, Each each) {
    double x = start;
    std::size_t first = 0;
    for (std::size_t k = 0; k <= run_ids_.size(); ++k) {
      if (k == run_ids_.size() || run_fonts_[k] != run_fonts_[first]) {
        if (k > first) {
          SizedFont& font = *run_fonts_[first];
          each(font, x, first, k - first);
          for (std::size_t j = first; j < k; ++j)
            x += font.face->advances[run_ids_[j]] * font.units;
        }
        first = k;
      }
    }
  }

  // Shows `count` texts of `font`, in order, as strings of character ids that rely on the widths
  // the font declares (whole thousandths of an em, cut, not rounded). Glyphs on one baseline join
  // one string with position adjustments until the gaps between them since the string's start
  // add up to more than 10 em (counted afresh every 200 glyphs); each adjustment is a whole
  // thousandth, left out below 3, its rounding carried to the next. A reader so places the
  // glyphs exactly where the files of earlier releases had them, and their text extracted with
  // its layout stays the same.
  void AppendGlyphs(std::string& out, const SizedFont& font, const Placed* texts, std::size_t count,
                    const uint16_t* ids) const {
    static constexpr int kFlushEvery = 200;
    const FaceUse& face = *font.face;
    const double em = face.face->UnitsPerEm();
    bool open = false;
    // In em, from the string's start: where the reader stands, the advances of the glyphs since
    // the count began, and the baseline.
    double origin = 0, cur_x = 0, advanced = 0, line_y = 0;
    int buffered = 0;
    for (std::size_t t = 0; t < count; ++t) {
      const Placed& text = texts[t];
      const double y = text.baseline / font.size;
      double x = text.x / font.size;
      for (std::size_t k = 0; k < text.count; ++k) {
        const uint16_t id = ids[text.first + k];
        if (!open || std::fabs(x - origin - advanced) > 10 || std::fabs(y - line_y) > 0.001) {
          out += open ? ">] TJ\n1 0 0 1 " : "1 0 0 1 ";
          AppendNumber(out, x * font.size, 4);
          out += ' ';
          AppendNumber(out, height_ - y * font.size, 4);
          out += " Tm [<";
          open = true;
          origin = x;
          line_y = y;
          cur_x = advanced = 0;
          buffered = 0;
        } else if (x - origin != cur_x) {
          long adjust = std::lround(-1000.0 * (x - origin - cur_x));
          if (adjust > -3 && adjust < 3) adjust = 0;
          if (adjust != 0) {
            out += "> ";
            AppendInt(out, adjust);
            out += " <";
          }
          cur_x += static_cast<double>(adjust) / -1000.0;
        }
        AppendHex4(out, id);
        const double advance = face.advances[id] / em;
        cur_x += advance;
        advanced += advance;
        x += advance;
        if (++buffered == kFlushEvery) {
          advanced = cur_x;
          buffered = 0;
        }
      }
    }
    if (open) out += ">] TJ\n";
  }

  // A rectangle given by its top-left corner on the page measured from its top.
  void AppendRectangle(std::string& out, double x, double top, double width, double height) const {
    AppendNumber(out, x);
    out += ' ';
    AppendNumber(out, height_ - top - height);
    out += ' ';
    AppendNumber(out, width);
    out += ' ';
    AppendNumber(out, height);
    out += " re";
  }

  SizedFont& FontFor(const Field& field) {
    const double size = (field.font_size > 0 ? field.font_size : page_.font_size) * scale_;
    const auto key = std::make_pair(field.bold ? 1 : 0, size);
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second;
    SizedFont& font = fonts_[key];
    font.face = &faces_[field.bold ? 1 : 0];
    const TrueTypeFont& face = *font.face->face;
    // Sizes are kept to 1/1024 pt (cut, not rounded), as the earlier releases' text layout kept
    // them: a shrunk font's glyphs fall where they fell in their files.
    font.size = std::trunc(size * 1024) / 1024;
    font.units = font.size / face.UnitsPerEm();
    // The line's box is the face's ascender and descender ('hhea'), unhinted.
    font.ascent = face.Ascender() * font.units;
    font.height = (face.Ascender() - face.Descender()) * font.units;
    std::string fraction(1, decimal_);
    fraction.append(static_cast<std::size_t>(kDecimalPlaces), '0');
    Measure(font, fraction, std::string_view::npos);
    font.fraction_width = run_width_;
    return font;
  }

  // Writes the face's subset and its dictionaries; returns the font's object number.
  int WriteFont(const FaceUse& use) {
    const TrueTypeFont& face = *use.face;
    std::vector<bool> used(static_cast<std::size_t>(face.GlyphCount()), false);
    for (const uint16_t glyph : use.glyphs) used[glyph] = true;
    // The subset's tag: six letters from the glyphs it holds, the same for the same print.
    uint32_t hash = 2166136261u;
    for (const uint16_t glyph : use.glyphs) hash = (hash ^ glyph) * 16777619u;
    std::string name;
    for (int i = 0; i < 6; ++i) {
      name.push_back(static_cast<char>('A' + hash % 26));
      hash /= 26;
    }
    // The face's own name is outside text: written as a PDF name, within the 127 bytes a
    // reader takes with the tag.
    name += "+" + PdfName(face.PostScriptName(), "Font", 127 - name.size() - 1);

    const double per_unit = 1000.0 / face.UnitsPerEm();
    const int font = file_.Reserve(), cid_font = file_.Reserve(), descriptor = file_.Reserve();
    const int program = file_.Reserve(), to_unicode = file_.Reserve(), cid_map = file_.Reserve();

    const std::string subset = face.Subset(used);
    file_.StreamObject(program, "/Length1 " + std::to_string(subset.size()), subset);

    std::string map;
    for (const uint16_t glyph : use.glyphs) {
      map.push_back(static_cast<char>(glyph >> 8));
      map.push_back(static_cast<char>(glyph & 0xFF));
    }
    file_.StreamObject(cid_map, "", map);
    file_.StreamObject(to_unicode, "", ToUnicode(use));

    file_.BeginObject(descriptor);
    const int* box = face.BoundingBox();
    std::string text = "<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [";
    for (int i = 0; i < 4; ++i) {
      text += (i == 0 ? "" : " ") + std::to_string(static_cast<long>(box[i] * per_unit));
    }
    text += "] /ItalicAngle ";
    AppendNumber(text, face.ItalicAngle());
    text += " /Ascent " + std::to_string(static_cast<long>(face.Ascender() * per_unit));
    text += " /Descent " + std::to_string(static_cast<long>(face.Descender() * per_unit));
    text += " /CapHeight " + std::to_string(static_cast<long>(face.CapHeight() * per_unit));
    text += " /StemV 80 /FontFile2 " + std::to_string(program) + " 0 R >>\nendobj\n";
    file_.Write(text);

    file_.BeginObject(cid_font);
    text = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           " /FontDescriptor " +
           std::to_string(descriptor) + " 0 R /CIDToGIDMap " + std::to_string(cid_map) +
           " 0 R /W [0 [";
    for (std::size_t id = 0; id < use.advances.size(); ++id) {
      text += id % 16 == 0 ? "\n" : " ";
      AppendInt(text, static_cast<long>(use.advances[id] * per_unit));
    }
    text += "]] >>\nendobj\n";
    file_.Write(text);

    file_.BeginObject(font);
    file_.Write("<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cid_font) +
                " 0 R] /ToUnicode " + std::to_string(to_unicode) + " 0 R >>\nendobj\n");
    return font;
  }

  // The character of each character id, for text extraction.
  static std::string ToUnicode(const FaceUse& use) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    const std::size_t count = use.codes.size() - 1;
    for (std::size_t first = 1; first <= count; first += 100) {
      const std::size_t last = std::min(count, first + 99);
      out += std::to_string(last - first + 1) + " beginbfchar\n";
      for (std::size_t id = first; id <= last; ++id) {
        const char32_t code = use.codes[id];
        out += '<';
        AppendHex4(out, static_cast<unsigned>(id));
        out += "> <";
        if (code >= 0x10000) {
          AppendHex4(out, 0xD800 + ((code - 0x10000) >> 10));
          AppendHex4(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
          AppendHex4(out, code);
        }
        out += ">\n";
      }
      out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
  }

  PdfFile file_;
  char decimal_;
  PageSetup page_;
  std::string title_;
  DocumentInfo info_;
  double left_ = 0, top_ = 0, column_ = 0, line_ = 0, height_ = 0;
  double scale_ = 1;  // PageSetup::FontScale
  FontFamily family_;
  FaceUse faces_[2];  // regular, bold
  PdfOptions options_;
  std::vector<FontFamily> fallback_families_;
  std::deque<FaceUse> fallbacks_;  // regular and bold of each of fallback_families_
  int page_number_ = 0;
  const Field* field_ = nullptr;  // the field being measured, for messages
  std::string_view shown_;
  std::string first_page_;             // the first page's object, for the signature's update
  std::unique_ptr<PdfDigest> digest_;  // of the bytes the signature covers
  // By face (0 regular, 1 bold, 2 on the fallbacks_) and size.
  std::map<std::pair<int, double>, SizedFont> fonts_;
  int catalog_ = 0, pages_ = 0, resources_ = 0;
  std::vector<int> page_objects_;
  std::string media_box_;
  std::string content_;
  // The texts drawn clipped to their box, after everything else of the page.
  std::string overlays_;
  struct Segment {
    double x0, x1, y;
  };
  std::vector<Segment> strokes_[5];
  std::vector<Segment> shades_;
  std::vector<uint16_t> run_ids_;
  std::vector<SizedFont*> run_fonts_;
  bool mixed_ = false;
  double run_width_ = 0, run_before_split_ = 0;
  int compressors_;
  // Last, so that it goes first: its threads stop before what they read goes away.
  std::unique_ptr<PageCompression> compression_;
};

}  // namespace

std::unique_ptr<Renderer> MakePdfRenderer(std::FILE* out, char decimal_separator, int compressors,
                                          PdfOptions options) {
  return std::make_unique<PdfRenderer>(out, decimal_separator, compressors, std::move(options));
}

}  // namespace krw::render
