// The EFD-Contribuições reader on any bytes: its first pass refuses the file with the host's
// Exception (one line) or accepts it. An accepted file is checked against counts made here,
// independently of the reader: a 9999 line exists and every line up to it is `|...|`; each
// record type up to it has exactly one 9900 line whose count is the type's lines; the 9999's
// count is the lines up to and including it. The second pass must then hand over exactly those
// records, in order. Any other exception, a crash or a sanitizer report is a finding too.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "import/efd_reader.h"
#include "krw/platform.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The reader reads a file: each input is written to this one, removed when the run ends.
struct InputFile {
  std::string path = "/tmp/krw-fuzz-efd-" + std::to_string(::getpid()) + ".txt";
  ~InputFile() { std::remove(path.c_str()); }
};

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The decimal text of `count` when `text` is digits (leading zeros dropped); false otherwise.
bool CountEquals(std::string_view text, std::size_t count) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text == std::to_string(count);
}

struct Record {
  std::string reg;
  std::size_t fields;
};

// The records up to and including the first 9999 line when the file's counts hold; empty when
// they do not (or there is no such line).
std::vector<Record> CountedRecords(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines = Split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::vector<Record> records;
  std::map<std::string, std::size_t> lines_of_type;
  std::map<std::string, std::string> declared;  // type -> the count its 9900 gives
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') return {};
    const std::vector<std::string_view> fields = Split(line.substr(1, line.size() - 2), '|');
    const std::string reg(fields[0]);
    records.push_back({reg, fields.size()});
    ++lines_of_type[reg];
    const bool last = line.substr(0, 6) == "|9999|";
    if (last) {
      if (fields.size() != 2 || !CountEquals(fields[1], records.size())) return {};
      for (const auto& [type, count] : lines_of_type) {
        const auto found = declared.find(type);
        if (found == declared.end() || !CountEquals(found->second, count)) return {};
      }
      for (const auto& [type, count] : declared) {
        if (!CountEquals(count, lines_of_type.count(type) ? lines_of_type[type] : 0)) return {};
      }
      return records;
    }
    if (reg == "9900") {
      if (fields.size() != 3) return {};
      if (!declared.emplace(std::string(fields[1]), std::string(fields[2])).second) return {};
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const InputFile input;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::FILE* file = std::fopen(input.path.c_str(), "wb");
  Check(file != nullptr);
  Check(std::fwrite(data, 1, size, file) == size);
  Check(std::fclose(file) == 0);

  krw::import::EfdReader reader(input.path, "fuzz.txt");
  try {
    reader.Scan();
  } catch (const krw::Exception& e) {
    const std::string_view message = e.what();
    Check(message.rfind("fuzz.txt", 0) == 0 && message.find('\n') == std::string_view::npos);
    return 0;
  }
  const std::vector<Record> records = CountedRecords(text);
  // Accepted: its counts must hold.
  Check(!records.empty());
  Check(reader.Lines() == records.size());
  std::size_t read = 0;
  while (reader.Next()) {
    Check(read < records.size());
    Check(reader.Line() == read + 1);
    Check(reader.Reg() == records[read].reg);
    Check(reader.FieldCount() == records[read].fields);
    ++read;
  }
  Check(read == records.size());
  return 0;
}
