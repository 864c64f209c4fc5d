#pragma once

// The company summary: the sums of the detail lines a company's statement printed, by
// development, by establishment and for the company, followed from the report's own calls (the
// texts it sets before each section), so that the summary ties to the printed lines to the cent.
// The rendering sink prints it after each company's last line; the table sink writes the same
// rows into the workbook's "Totais" sheet and the CSV.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "krw/host/definition.h"
#include "krw/platform.h"
#include "output/render/value_slots.h"

namespace krw::output {

// The sums of one block's lines, in cents.
struct BlockSums {
  int64_t lines = 0;
  int64_t value = 0, base = 0, pis = 0, cofins = 0;
};

enum class GroupKind : uint8_t { kDevelopment, kEstab, kCompany };

struct SummaryGroup {
  GroupKind kind = GroupKind::kDevelopment;
  std::string name;  // kDevelopment: IDENTEMP as printed; kEstab: the establishment's code
  std::vector<BlockSums> blocks;  // by block, in the order of the definition's blocks
};

class CompanySummary {
 public:
  // `settings`: those the amounts are printed with; `layout`: the definition's [tabela], which
  // says which sections are detail lines and headings and which values are their amounts (both
  // not owned; must outlive the summary).
  CompanySummary(const FormatSettings& settings, const render::TableLayout& layout);

  // A value the report set; the ones it does not follow are ignored.
  void SetValue(std::string_view name, std::string_view value);
  // The same, for a caller that keeps the slots of its value names itself: which of the values
  // followed a name is (-1: none), found once for each name, and the value set by that number.
  int FollowedOf(std::string_view name);
  void SetFollowed(int followed, std::string_view value) {
    values_[static_cast<std::size_t>(followed)].assign(value);
  }
  // A section the report printed: a development heading names the development of the lines
  // that follow, a detail line adds to the sums; the operation and unit headings tell whether
  // the development heading was printed for the unit.
  void Section(int section);
  // The company and establishment of the lines that follow (the page header's).
  void Company(int code);
  void Estab(std::string_view code);
  // The development of the lines that follow, as the headings printed it.
  const std::string& Development() const noexcept { return development_; }
  // The blocks the lines are summed by ([tabela.linha] blocos), in their order: "F200".
  int BlockCount() const noexcept { return static_cast<int>(layout_.blocks.size()); }
  const std::string& BlockName(int block) const {
    return layout_.blocks[static_cast<std::size_t>(block)];
  }

  bool Empty() const noexcept { return developments_.groups.empty(); }
  // Developments in the order first printed, then establishments in the order first printed,
  // then the company's total when the lines came from more than one establishment.
  std::vector<SummaryGroup> Groups() const;
  // Forgets the lines: the next company starts afresh.
  void Clear();

 private:
  // The values followed, by slot: the development heading's, the line's block and amounts.
  enum Followed : int { kDevelopment, kBlock, kValue, kBase, kPis, kCofins, kFollowedCount };
  // Groups in the order first printed, with their index by name and the last one found.
  struct GroupList {
    std::vector<SummaryGroup> groups;
    std::unordered_map<std::string, std::size_t> index;
    std::size_t last = SIZE_MAX;
  };
  SummaryGroup& Find(GroupList& list, GroupKind kind, std::string_view name);

  const FormatSettings& settings_;
  const render::TableLayout& layout_;
  render::ValueSlots slots_;
  std::array<std::string, kFollowedCount> values_;
  std::string development_, estab_;
  int company_code_ = 0;
  bool has_company_ = false;
  // The headings printed since the last unit data line: the report prints the development
  // heading for each new unit whose IDENTEMP is not empty, and the operation-indicator heading
  // for each new unit whose INDOPER is not empty (its memory is cleared at a new registration
  // and at a company or establishment break), neither when it repeats the unit before (the
  // months of a unit whose costs carry its headings). So a new unit without a development
  // heading has none, and the lines keep the development of the headings above them otherwise.
  bool development_printed_ = false, operation_printed_ = false;
  GroupList developments_, estabs_;
  std::string key_;  // the name looked up, kept to spare an allocation a line
  SummaryGroup company_;
};

// Cents as the mask "#,##0.00" writes them in `settings`: 123456 → "1.234,56".
std::string FormatCents(int64_t cents, const FormatSettings& settings);

}  // namespace krw::output
