// Page geometry: the sheet's size in points, oriented, and the grid of columns and lines the
// printable area holds.

#include <cmath>

#include "krw/host/definition.h"

namespace krw::render {
namespace {

constexpr double kPtPerMm = 72.0 / 25.4;

}  // namespace

double PageSetup::WidthPt() const {
  const double w = paper == PaperSize::kA4 ? 595.276 : 612.0;
  const double h = paper == PaperSize::kA4 ? 841.890 : 792.0;
  return landscape ? h : w;
}

double PageSetup::HeightPt() const {
  const double w = paper == PaperSize::kA4 ? 595.276 : 612.0;
  const double h = paper == PaperSize::kA4 ? 841.890 : 792.0;
  return landscape ? w : h;
}

double PageSetup::ColumnWidthPt() const {
  return (WidthPt() - (margin_left_mm + margin_right_mm) * kPtPerMm) / columns;
}

double PageSetup::FontScale() const {
  const double needed = font_size * kColumnEm;
  const double column = ColumnWidthPt();
  return column >= needed ? 1.0 : column / needed;
}

int PageSetup::LinesPerPage() const {
  const double usable = HeightPt() - (margin_top_mm + margin_bottom_mm) * kPtPerMm;
  return usable <= 0 ? 0 : static_cast<int>(std::floor(usable / LineHeightPt() + 1e-9));
}

}  // namespace krw::render
