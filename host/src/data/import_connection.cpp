// The import's write seam where a backend is left out of the build.

#include "data/import_connection.h"

#include "krw/platform.h"

namespace krw::data {

#if !defined(KRW_WITH_POSTGRESQL)
std::unique_ptr<ImportConnection> OpenPostgresqlForImport(const std::string&) {
  throw Exception("este krw foi construído sem suporte a PostgreSQL");
}
#endif

}  // namespace krw::data
