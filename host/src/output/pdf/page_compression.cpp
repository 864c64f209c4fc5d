// How many threads compress a print's pages.

#include "output/pdf/page_compression.h"

#include <algorithm>

#include "data/parallel_reads.h"

namespace krw::render::pdf {

constexpr unsigned kMaxCompressors = 3;

unsigned Compressors(int wanted) {
  if (wanted >= 0) return std::min(static_cast<unsigned>(wanted), kMaxCompressors);
  const unsigned processors = data::ProcessorsBeside(2);
  return processors == 0 ? 0 : std::min(processors - 1, kMaxCompressors);
}

}  // namespace krw::render::pdf
