#pragma once

// The value names a report sets, each given a slot (a small integer) the first time it is set.
// The shown parameters come first, so that their slots are the fields' slots; the names no
// field shows come after. A report sets its values in the same order line after line, so each
// slot remembers the last two slots set after it and the next name is first compared with those
// alone (two, for the branches of the report); a name seen for the first time is looked up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  // The names given a slot so far, and the name of each.
  std::size_t Count() const noexcept { return names_.size(); }
  const std::string& NameOf(std::size_t slot) const { return names_[slot]; }

 private:
  // The names are a few characters long: compared here, in a word or two that overlap (never
  // reading past either text) and with one branch on the outcome, rather than through a call to
  // the C library's comparison or along the bytes, whose branches the processor mispredicts
  // where the names share their first characters.
  static bool Same(const std::string& known, std::string_view name) {
    const std::size_t size = name.size();
    if (known.size() != size) return false;
    const char* a = known.data();
    const char* b = name.data();
    if (size >= 8) {
      if (size > 16) return std::memcmp(a, b, size) == 0;
      return ((Word<uint64_t>(a) ^ Word<uint64_t>(b)) |
              (Word<uint64_t>(a + size - 8) ^ Word<uint64_t>(b + size - 8))) == 0;
    }
    if (size >= 4) {
      return ((Word<uint32_t>(a) ^ Word<uint32_t>(b)) |
              (Word<uint32_t>(a + size - 4) ^ Word<uint32_t>(b + size - 4))) == 0;
    }
    if (size == 0) return true;
    return ((a[0] ^ b[0]) | (a[size / 2] ^ b[size / 2]) | (a[size - 1] ^ b[size - 1])) == 0;
  }
  template <typename T>
  static T Word(const char* at) {
    T word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  std::map<std::string, int, std::less<>> slots_;
  std::vector<std::string> names_;            // by slot
  std::vector<std::array<int, 2>> follower_;  // by slot + 1 (0: before the first); -1: none yet
  int last_slot_ = -1;
};

}  // namespace krw::render
