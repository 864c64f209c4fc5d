/*
 * Adds up the amounts of printed detail lines by following the values and sections a report emits.
 * Values are stored as text when set and read only when a section arrives, so a line's values must
 * be set before its Section call. Each line that matches a block is added to its development, its
 * establishment and the company in the same step, which keeps the three levels in agreement. Clear
 * drops the sums between companies, while Company and Estab only track where the next lines
 * belong.
 */
#include "output/company_summary.h"

#include "krw/host/table_sink.h"

namespace krw::output {

// The names are listed in the order of Followed, because a slot number is used directly as an
// index into `values_`.
CompanySummary::CompanySummary(const FormatSettings& settings, const render::TableLayout& layout)
    : settings_(settings),
      layout_(layout),
      slots_({layout.development, layout.block, layout.value, layout.base, layout.pis,
              layout.cofins}) {}

void CompanySummary::SetValue(std::string_view name, std::string_view value) {
  if (const int followed = FollowedOf(name); followed >= 0) SetFollowed(followed, value);
}

int CompanySummary::FollowedOf(std::string_view name) {
  // The followed names hold the first slots, in Followed's order.
  const int slot = slots_.SlotOf(name);
  return slot < kFollowedCount ? slot : -1;
}

// A repeated code changes nothing, so the development survives it. `has_company_` makes the first
// call count as a break even when the code is 0.
void CompanySummary::Company(int code) {
  if (has_company_ && code == company_code_) return;
  has_company_ = true;
  company_code_ = code;
  development_.clear();
}

void CompanySummary::Estab(std::string_view code) {
  if (code == estab_) return;
  estab_.assign(code);
  // A break: the headings of the new establishment print afresh.
  development_.clear();
}

// The returned reference lasts only until the next group is added to the same list, as the vector
// may then move its groups.
SummaryGroup& CompanySummary::Find(GroupList& list, GroupKind kind, std::string_view name) {
  // The lines of a development come together, so the last group found is most often the one; a
  // company may have thousands of developments, so the others are looked up, not looked along.
  if (list.last < list.groups.size() && list.groups[list.last].name == name) {
    return list.groups[list.last];
  }
  key_.assign(name);
  // The index stored is the list's size before the group is appended, which is the new group's
  // position.
  const auto [at, added] = list.index.try_emplace(key_, list.groups.size());
  if (added) {
    SummaryGroup& group = list.groups.emplace_back();
    group.kind = kind;
    group.name = key_;
  }
  list.last = at->second;
  return list.groups[at->second];
}

void CompanySummary::Section(int section) {
  using Role = render::TableLayout::Role;
  switch (layout_.RoleOf(section)) {
    case Role::kDevelopment:
      development_ = values_[kDevelopment];
      development_printed_ = true;
      return;
    case Role::kOperation:
      operation_printed_ = true;
      return;
    case Role::kUnit:
      // An operation heading without a development heading marks a new unit that has no
      // development. With neither printed, the unit repeats the one before and its development
      // stays.
      if (operation_printed_ && !development_printed_) development_.clear();
      development_printed_ = operation_printed_ = false;
      return;
    case Role::kLine:
      break;
    case Role::kNone:
    case Role::kTotal:
    case Role::kSeparator:
      return;
  }
  // The title ends in the block's record name: "Custo Orçado Unidade Imobiliária - F210".
  const std::string& title = values_[kBlock];
  int block = -1;
  for (int b = 0; b < BlockCount(); ++b) {
    const std::string_view name = BlockName(b);
    if (title.size() >= name.size() &&
        title.compare(title.size() - name.size(), name.size(), name.data(), name.size()) == 0) {
      block = b;
    }
  }
  // A line whose title ends in no block's name is not summed.
  if (block < 0) return;
  BlockSums line;
  line.lines = 1;
  // The amounts as printed: a text that is no amount (none the statement prints) adds nothing.
  const auto cents = [&](int followed) {
    int64_t parsed = 0;
    return table::ParseAmount(values_[static_cast<std::size_t>(followed)], settings_, parsed)
               ? parsed
               : 0;
  };
  line.value = cents(kValue);
  line.base = cents(kBase);
  line.pis = cents(kPis);
  line.cofins = cents(kCofins);
  const auto add = [&](SummaryGroup& group) {
    group.blocks.resize(layout_.blocks.size());
    BlockSums& sums = group.blocks[static_cast<std::size_t>(block)];
    sums.lines += line.lines;
    sums.value += line.value;
    sums.base += line.base;
    sums.pis += line.pis;
    sums.cofins += line.cofins;
  };
  add(Find(developments_, GroupKind::kDevelopment, development_));
  add(Find(estabs_, GroupKind::kEstab, estab_));
  company_.kind = GroupKind::kCompany;
  add(company_);
}

std::vector<SummaryGroup> CompanySummary::Groups() const {
  std::vector<SummaryGroup> groups = developments_.groups;
  groups.insert(groups.end(), estabs_.groups.begin(), estabs_.groups.end());
  if (estabs_.groups.size() > 1) groups.push_back(company_);
  return groups;
}

// The current company, establishment, development and the values set are kept; only the sums go.
void CompanySummary::Clear() {
  developments_ = GroupList{};
  estabs_ = GroupList{};
  company_ = SummaryGroup{};
}

std::string FormatCents(int64_t cents, const FormatSettings& settings) {
  // Negated as unsigned, since the smallest int64_t has no positive counterpart.
  const uint64_t magnitude =
      cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string whole = std::to_string(magnitude / 100);
  std::string text = cents < 0 ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A separator goes in where the digits left are a multiple of three: for "1234" that is before
    // the 2, giving "1.234".
    if (i > 0 && (whole.size() - i) % 3 == 0) text.push_back(settings.thousand_separator);
    text.push_back(whole[i]);
  }
  text.push_back(settings.decimal_separator);
  // Both cent digits are always written, so -5 gives "-0,05" with a comma as decimal separator.
  text.push_back(static_cast<char>('0' + magnitude % 100 / 10));
  text.push_back(static_cast<char>('0' + magnitude % 10));
  return text;
}

}  // namespace krw::output
