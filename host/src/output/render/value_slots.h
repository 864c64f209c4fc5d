#pragma once

// The value names a report sets, each given a slot (a small integer) the first time it is set.
// The shown parameters come first, so that their slots are the fields' slots; the names no
// field shows come after. A report sets its values in the same order line after line, so each
// slot remembers the last two slots set after it and the next name is first compared with those
// alone (two, for the branches of the report); a name seen for the first time is looked up.

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace krw::render {

class ValueSlots {
 public:
  explicit ValueSlots(const std::vector<std::string>& shown) : names_(shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) slots_.emplace(shown[i], static_cast<int>(i));
    follower_.assign(names_.size() + 1, {-1, -1});
  }

  // The slot of a value name, adding a name seen for the first time.
  int SlotOf(std::string_view name) {
    const std::array<int, 2> next = follower_[static_cast<std::size_t>(last_slot_ + 1)];
    for (int slot : next) {
      if (slot >= 0 && Same(names_[static_cast<std::size_t>(slot)], name)) return last_slot_ = slot;
    }
    auto found = slots_.find(name);
    if (found == slots_.end()) {
      found = slots_.emplace(std::string(name), static_cast<int>(names_.size())).first;
      names_.emplace_back(name);
      follower_.push_back({-1, -1});
    }
    follower_[static_cast<std::size_t>(last_slot_ + 1)] = {found->second, next[0]};
    return last_slot_ = found->second;
  }

 private:
  // The names are a few characters long: compared here rather than through a call to the C
  // library's comparison for every value set.
  static bool Same(const std::string& known, std::string_view name) {
    if (known.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (known[i] != name[i]) return false;
    }
    return true;
  }

  std::map<std::string, int, std::less<>> slots_;
  std::vector<std::string> names_;            // by slot
  std::vector<std::array<int, 2>> follower_;  // by slot + 1 (0: before the first); -1: none yet
  int last_slot_ = -1;
};

}  // namespace krw::render
