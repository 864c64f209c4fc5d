// How many threads compress a print's pages.

#include "output/pdf/page_compression.h"

#include <algorithm>

namespace krw::render::pdf {

constexpr unsigned kMaxCompressors = 3;

unsigned Compressors(int wanted) {
  if (wanted >= 0) return std::min(static_cast<unsigned>(wanted), kMaxCompressors);
  return print::ThreadsBeside(2, kMaxCompressors);
}

}  // namespace krw::render::pdf
