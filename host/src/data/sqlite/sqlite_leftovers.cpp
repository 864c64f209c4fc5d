// A SQLite file's leftovers: a hot rollback journal, a WAL database in a folder the user cannot
// write.

#include "data/sqlite/sqlite_leftovers.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::data {
namespace {

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(os::PathFromUtf8(path), error);
  return error ? 0 : size;
}

// The file's header says WAL: the read and write format versions (bytes 18 and 19) are 2.
bool IsWalDatabase(const std::string& path) {
  std::FILE* file = os::OpenFile(path, "rb");
  if (file == nullptr) return false;
  unsigned char header[20] = {};
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  return read && header[18] == 2 && header[19] == 2;
}

// `path` as a SQLite URI asking for an immutable read: every byte but the unreserved ones
// percent-encoded, so that no '?' or '#' of a name is taken for a parameter.
std::string ImmutableUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
#if defined(_WIN32)
  if (path.size() >= 2 && path[1] == ':') uri += "///";
#endif
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
#if defined(_WIN32)
    if (c == '\\') {
      uri += '/';
      continue;
    }
#endif
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
        (c == ':' && uri.size() > 5)) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

DatabaseHandle DiagnoseReadOnlyOpen(const std::string& path) {
  if (SizeOf(path + "-journal") > 0) {
    throw Exception("o banco de dados '" + path +
                    "' tem uma gravação interrompida por desfazer ('" + path +
                    "-journal'), o que só quem pode gravar nele faz: abra-o uma vez com "
                    "permissão de escrita (krw import, ou sqlite3) e imprima de novo");
  }
  if (!IsWalDatabase(path)) return nullptr;
  // With no frames waiting, the file holds the whole database: read as immutable, SQLite needs
  // no shared memory beside it. Frames in '-wal' would be skipped that way, so they refuse it.
  if (SizeOf(path + "-wal") > 32) {
    throw Exception("o banco de dados '" + path + "' está no modo WAL com gravações em '" + path +
                    "-wal' ainda não levadas a ele, e o SQLite não as lê sem gravar na pasta: "
                    "imprima com permissão de escrita na pasta, ou copie os dois arquivos para "
                    "outra");
  }
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(ImmutableUri(path).c_str(), &raw,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  DatabaseHandle db(raw);
  if (opened != SQLITE_OK) return nullptr;
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return nullptr;
  }
  return db;
}

void RollBackHotJournal(const std::string& path) noexcept {
  if (path.empty() || SizeOf(path + "-journal") == 0) return;
  sqlite3* raw = nullptr;
  // The first read of a connection that may write plays a hot journal back and removes it.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(raw);
}

}  // namespace krw::data
