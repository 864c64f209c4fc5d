// The EFD-Contribuições reader: blocks of the file split into lines and fields in place.

#include "import/efd_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "krw/host/os.h"
#include "krw/platform.h"
#include "text/ascii.h"
#include "text/sha256.h"
#include "text/utf8.h"

namespace krw::import {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// A line of the layout is well under a kilobyte; a longer one than this is not a record, and the
// bound keeps a file without line ends from filling memory.
constexpr std::size_t kMaxLineBytes = std::size_t{8} << 20;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a text of digits, saturating beyond what a count can be.
uint64_t CountValue(std::string_view digits) {
  uint64_t value = 0;
  for (const char c : digits) {
    if (value > 100000000000000000ULL) return UINT64_MAX;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The offset of the first control byte of `line` (a byte below 0x20 other than tab, vertical
// tab, form feed and carriage return), or npos. Clears `utf8` when the line is not valid UTF-8.
std::size_t CheckLine(std::string_view line, bool& utf8) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t size = line.size();
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      // Eight printable ASCII bytes at once: no high bit, and no byte below 0x20.
      if ((word & kHigh) == 0 && ((word - kOnes * 0x20) & ~word & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = bytes[i];
    if (c < 0x20) {
      if (c != '\t' && c != '\v' && c != '\f' && c != '\r') return i;
      ++i;
      continue;
    }
    if (c < 0x80 || !utf8) {
      ++i;
      continue;
    }
    const std::size_t length = text::Utf8SequenceLength(line, i);
    if (length == 0) {
      utf8 = false;
      ++i;
      continue;
    }
    i += length;
  }
  return std::string_view::npos;
}

std::string_view RegOf(std::string_view line) {
  const std::size_t end = line.find('|', 1);
  return line.substr(1, end - 1);
}

// The records of the layout's blocks that a return of a real-estate company holds, by name.
bool IsKnownRecord(std::string_view reg) {
  static constexpr std::string_view kKnown[] = {
      "0000", "0001", "0035", "0100", "0110", "0111", "0120", "0140", "0145", "0150", "0190",
      "0200", "0400", "0450", "0500", "0600", "0900", "0990", "A001", "A010", "A100", "A990",
      "C001", "C010", "C100", "C990", "D001", "D010", "D990", "F001", "F010", "F100", "F200",
      "F205", "F210", "F211", "F500", "F600", "F700", "F990", "I001", "I990", "M001", "M100",
      "M200", "M500", "M600", "M990", "P001", "P990", "1001", "1990", "9001", "9900", "9990",
      "9999"};
  for (const std::string_view known : kKnown) {
    if (reg == known) return true;
  }
  return false;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

ImportInputs::ImportInputs(const std::vector<std::string>& files)
    : spooled_(files.size(), nullptr) {
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::error_code error;
      const std::filesystem::file_status status =
          std::filesystem::status(os::PathFromUtf8(files[i]), error);
      if (error || std::filesystem::is_regular_file(status) ||
          std::filesystem::is_directory(status)) {
        continue;  // the reader opens it, and names what is wrong with it
      }
      std::FILE* in = os::OpenFile(files[i], "rb");
      if (in == nullptr) {
        throw Exception("não foi possível ler '" + files[i] + "': " + std::strerror(errno));
      }
      std::FILE* copy = nullptr;
      try {
        copy = os::OpenTemporaryFile("");
      } catch (...) {
        std::fclose(in);
        throw;
      }
      spooled_[i] = copy;
      std::vector<char> block(kBlockBytes);
      for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in);
        if (got == 0) break;
        const void* nul = std::memchr(block.data(), '\0', got);
        const std::size_t keep =
            nul != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(nul) - block.data()) + 1
                : got;
        if (std::fwrite(block.data(), 1, keep, copy) != keep) {
          const int code = errno;
          std::fclose(in);
          throw Exception("não foi possível copiar '" + files[i] +
                          "' para um arquivo temporário: " + std::strerror(code));
        }
        if (nul != nullptr) break;
      }
      const bool failed = std::ferror(in) != 0;
      const int code = errno;
      std::fclose(in);
      if (failed) throw Exception("erro ao ler '" + files[i] + "': " + std::strerror(code));
      if (std::fflush(copy) != 0) {
        throw Exception("não foi possível copiar '" + files[i] +
                        "' para um arquivo temporário: " + std::strerror(errno));
      }
    }
  } catch (...) {
    for (std::FILE* copy : spooled_) {
      if (copy != nullptr) std::fclose(copy);
    }
    throw;
  }
}

ImportInputs::~ImportInputs() {
  for (std::FILE* copy : spooled_) {
    if (copy != nullptr) std::fclose(copy);
  }
}

EfdReader::EfdReader(const std::string& path, std::string shown, std::FILE* spooled)
    : path_(path), shown_(std::move(shown)) {
  if (spooled != nullptr) {
    // The copy is read by every pass of the import (its plan, its digest, its rows): each from
    // the start.
    std::rewind(spooled);
    file_ = spooled;
    owns_file_ = false;
    buffer_.resize(kBlockBytes);
    return;
  }
  std::error_code error;
  if (std::filesystem::is_directory(os::PathFromUtf8(path), error)) {
    throw Exception("'" + shown_ + "' é uma pasta, não um arquivo da EFD-Contribuições");
  }
  // A block, or the whole of a smaller file (one byte more, so that the first read finds its
  // end); the buffer grows by doubling should the file be longer than it said.
  const std::uintmax_t size = std::filesystem::file_size(os::PathFromUtf8(path), error);
  buffer_.resize(!error && size < kBlockBytes
                     ? std::max<std::size_t>(static_cast<std::size_t>(size) + 1, 4096)
                     : kBlockBytes);
  file_ = os::OpenFile(path, "rb");
  if (file_ == nullptr) {
    const int code = errno;
    if (code == ENOENT) throw Exception("arquivo não encontrado: '" + shown_ + "'");
    throw Exception("não foi possível ler '" + shown_ + "': " + std::strerror(code));
  }
}

EfdReader::~EfdReader() {
  if (file_ != nullptr && owns_file_) std::fclose(file_);
}

void EfdReader::Rewind() {
  std::rewind(file_);
  begin_ = end_ = 0;
  eof_ = false;
  first_line_ = true;
  line_ = 0;
  lines_read_ = 0;
  done_ = false;
}

bool EfdReader::ReadLine(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = available == 0 ? nullptr : std::memchr(start, '\n', available);
    if (newline != nullptr || (eof_ && available > 0)) {
      const std::size_t length =
          newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                             : available;
      line = std::string_view(start, length);
      begin_ += newline != nullptr ? length + 1 : length;
      ++lines_read_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (first_line_) {
        first_line_ = false;
        if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
      }
      return true;
    }
    if (eof_) return false;
    if (begin_ > 0) {
      std::memmove(buffer_.data(), start, available);
      end_ = available;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) {
      if (buffer_.size() >= kMaxLineBytes) {
        FailLine(lines_read_ + 1, "linha com mais de " + std::to_string(kMaxLineBytes >> 20) +
                                      " MiB: não é um registro");
      }
      buffer_.resize(buffer_.size() * 2);
    }
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    if (got == 0) {
      if (std::ferror(file_) != 0) {
        throw Exception("erro ao ler '" + shown_ + "': " + std::strerror(errno));
      }
      eof_ = true;
    }
  }
}

void EfdReader::Scan() {
  Rewind();
  struct TypeCount {
    uint64_t lines = 0;
    std::size_t first_line = 0;
  };
  struct CountLine {
    std::string reg;
    std::string count;
    std::size_t line;
  };
  std::map<std::string, TypeCount, std::less<>> types;
  std::vector<CountLine> count_lines;
  std::string last_count;
  std::size_t last_line = 0;
  std::size_t first_not_record = 0;
  std::size_t first_bad_count = 0;
  std::string bad_count_message;
  bool utf8 = true;
  bool any_text = false;
  std::size_t number = 0;
  std::string_view line;
  while (ReadLine(line)) {
    ++number;
    const std::size_t control = CheckLine(line, utf8);
    if (control != std::string_view::npos) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(line[control]));
      FailLine(number, std::string("byte de controle ") + code +
                           ": o arquivo não é texto (arquivo binário?)");
    }
    if (!line.empty()) any_text = true;
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
      if (first_not_record == 0) first_not_record = number;
      continue;
    }
    const std::string_view reg = RegOf(line);
    auto found = types.find(reg);
    if (found == types.end()) {
      const std::string upper = text::UpperAscii(reg);
      if (upper != reg && IsKnownRecord(upper)) {
        FailLine(number, std::string(reg) + ": registro '" + std::string(reg) +
                             "' com letras minúsculas; o leiaute o escreve '" + upper + "'");
      }
      found = types.emplace(std::string(reg), TypeCount{0, number}).first;
    }
    ++found->second.lines;
    const bool last = line.substr(0, 6) == "|9999|";
    if (reg == "9900" || last) {
      SplitFields(line);
      const std::size_t expected = last ? 2 : 3;
      if (fields_.size() != expected) {
        // Only the first such line is reported; a later one is never read as a count.
        if (first_bad_count == 0) {
          first_bad_count = number;
          bad_count_message = std::string(last ? "9999" : "9900") + ": " +
                              Plural(fields_.size(), "campo", "campos") + ", o leiaute tem " +
                              std::to_string(expected);
        }
      } else if (!last) {
        count_lines.push_back({std::string(fields_[1]), std::string(fields_[2]), number});
      } else {
        last_count.assign(fields_[1]);
      }
    }
    if (last) {
      last_line = number;
      break;
    }
  }
  if (!any_text && last_line == 0) FailLine(1, "arquivo vazio: falta o registro 0000");
  if (last_line == 0) {
    FailLine(number, "arquivo truncado: termina sem o registro 9999");
  }
  if (first_not_record != 0 && (first_bad_count == 0 || first_not_record < first_bad_count)) {
    FailLine(first_not_record, "a linha não é um registro '|REG|...|'");
  }
  if (first_bad_count != 0) FailLine(first_bad_count, bad_count_message);

  std::map<std::string, std::size_t, std::less<>> counted;
  for (const CountLine& count : count_lines) {
    if (!AllDigits(count.count)) {
      FailLine(count.line, "9900 campo QTD_REG_BLC: '" + count.count + "' não é um valor");
    }
    const auto [earlier, inserted] = counted.emplace(count.reg, count.line);
    if (!inserted) {
      FailLine(count.line, "9900 campo REG_BLC: segundo 9900 do registro '" + count.reg +
                               "' (o primeiro está na linha " + std::to_string(earlier->second) +
                               ")");
    }
    const auto type = types.find(count.reg);
    const uint64_t lines = type == types.end() ? 0 : type->second.lines;
    if (CountValue(count.count) != lines) {
      FailLine(count.line, "9900 campo QTD_REG_BLC: '" + count.count + "' difere das " +
                               std::to_string(lines) + " linhas do registro '" + count.reg +
                               "' no arquivo");
    }
  }
  const std::pair<const std::string, TypeCount>* uncounted = nullptr;
  for (const auto& type : types) {
    if (counted.count(type.first) == 0 &&
        (uncounted == nullptr || type.second.first_line < uncounted->second.first_line)) {
      uncounted = &type;
    }
  }
  if (uncounted != nullptr) {
    FailLine(uncounted->second.first_line, uncounted->first + ": nenhum 9900 conta as " +
                                               std::to_string(uncounted->second.lines) +
                                               " linhas do registro '" + uncounted->first + "'");
  }
  if (!AllDigits(last_count)) {
    FailLine(last_line, "9999 campo QTD_LIN: '" + last_count + "' não é um valor");
  }
  if (CountValue(last_count) != last_line) {
    FailLine(last_line, "9999 campo QTD_LIN: '" + last_count + "' difere das " +
                            std::to_string(last_line) + " linhas do arquivo até o 9999");
  }
  lines_ = last_line;
  utf8_ = utf8;
  Rewind();
}

void EfdReader::Header() {
  Rewind();
  std::string_view line;
  if (!ReadLine(line)) FailLine(1, "arquivo vazio: falta o registro 0000");
  bool utf8 = true;
  const std::size_t control = CheckLine(line, utf8);
  if (control != std::string_view::npos) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(line[control]));
    FailLine(1, std::string("byte de controle ") + code +
                    ": o arquivo não é texto (arquivo binário?)");
  }
  if (line.empty() && eof_ && begin_ == end_) FailLine(1, "arquivo vazio: falta o registro 0000");
  if (line.size() < 2 || line.front() != '|' || line.back() != '|' || RegOf(line) != "0000") {
    FailLine(1,
             "não é uma escrituração EFD-Contribuições (a primeira linha não é o registro 0000)");
  }
  utf8_ = utf8;
  line_ = 1;
  SplitFields(line);
}

FileDigest DigestFile(const std::string& path, const std::string& shown, std::FILE* spooled) {
  std::FILE* file = spooled;
  if (file != nullptr) {
    std::rewind(file);
  } else if ((file = os::OpenFile(path, "rb")) == nullptr) {
    const int code = errno;
    if (code == ENOENT) throw Exception("arquivo não encontrado: '" + shown + "'");
    throw Exception("não foi possível ler '" + shown + "': " + std::strerror(code));
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(
      file, spooled != nullptr ? +[](std::FILE*) { return 0; } : &std::fclose);
  std::vector<char> buffer(kBlockBytes);
  text::Sha256 sha;
  FileDigest digest;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) break;
    sha.Update(buffer.data(), got);
    digest.size += got;
  }
  if (std::ferror(file) != 0) {
    throw Exception("erro ao ler '" + shown + "': " + std::strerror(errno));
  }
  digest.sha256 = sha.HexDigest();
  return digest;
}

bool EfdReader::Next() {
  if (done_) return false;
  std::string_view line;
  if (!ReadLine(line)) {
    done_ = true;
    return false;
  }
  ++line_;
  SplitFields(line);
  if (line_ >= lines_) done_ = true;
  return true;
}

void EfdReader::SplitFields(std::string_view line) {
  fields_.clear();
  // Between the first and the last "|". The bars are found eight bytes at a time: a byte of the
  // word XOR "||||||||" is zero where a bar is, and the zero bytes' high bits mark them exactly.
  constexpr uint64_t kBars = 0x7C7C7C7C7C7C7C7CULL;
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  const char* const begin = line.data() + 1;
  const char* const end = line.data() + line.size() - 1;
  const char* start = begin;
  const char* p = begin;
  // The first byte of a word is its lowest only on a little-endian machine; elsewhere the plain
  // loop below does all the work.
  for (; std::endian::native == std::endian::little && p + 8 <= end; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t x = word ^ kBars;
    uint64_t bars = ~(((x & kLow) + kLow) | x | kLow);
    while (bars != 0) {
      const char* bar = p + (std::countr_zero(bars) >> 3);
      fields_.emplace_back(start, static_cast<std::size_t>(bar - start));
      start = bar + 1;
      bars &= bars - 1;
    }
  }
  for (; p < end; ++p) {
    if (*p == '|') {
      fields_.emplace_back(start, static_cast<std::size_t>(p - start));
      start = p + 1;
    }
  }
  fields_.emplace_back(start, static_cast<std::size_t>(end - start));
}

void EfdReader::Decode(std::string_view raw, std::string& out) const {
  if (utf8_) {
    out.append(raw);
    return;
  }
  text::AppendLatin1AsUtf8(raw, out);
}

void EfdReader::FailLine(std::size_t line, const std::string& message) const {
  throw Exception(shown_ + ", linha " + std::to_string(line) + ", " + message);
}

void EfdReader::FailRecord(const std::string& message) const {
  FailLine(line_, std::string(Reg()) + ": " + message);
}

void EfdReader::FailField(const char* field, const std::string& message) const {
  FailLine(line_, std::string(Reg()) + " campo " + field + ": " + message);
}

}  // namespace krw::import
