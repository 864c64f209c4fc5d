#pragma once

// The value names a report sets, each given a slot (a small integer) the first time it is set.
// The shown parameters come first, so that their slots are the fields' slots; the names no
// field shows come after. A report sets a value for every field of every line, so the slot of a
// name is found in a small open-addressed table by a hash of its length and first and last
// bytes: a multiplication, a load and one comparison of a few bytes, with branches the
// processor predicts (the names are a handful, and each is found where it was put).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace krw::render {

class ValueSlots {
 public:
  explicit ValueSlots(const std::vector<std::string>& shown) : names_(shown) {
    Grow(names_.size());
    // A name shown twice keeps the slot of its first field.
    for (std::size_t slot = 0; slot < names_.size(); ++slot) {
      std::size_t at = Home(names_[slot]);
      while (table_[at] >= 0 && !Same(names_[static_cast<std::size_t>(table_[at])], names_[slot]))
        at = (at + 1) & mask_;
      if (table_[at] < 0) table_[at] = static_cast<int>(slot);
    }
  }

  // The slot of a value name, adding a name seen for the first time.
  int SlotOf(std::string_view name) {
    for (std::size_t at = Home(name);; at = (at + 1) & mask_) {
      const int slot = table_[at];
      if (slot < 0) return Add(name);
      if (Same(names_[static_cast<std::size_t>(slot)], name)) return slot;
    }
  }

  // The names given a slot so far, and the name of each.
  std::size_t Count() const noexcept { return names_.size(); }
  const std::string& NameOf(std::size_t slot) const { return names_[slot]; }

 private:
  int Add(std::string_view name) {
    const int slot = static_cast<int>(names_.size());
    names_.emplace_back(name);
    if (4 * names_.size() > table_.size()) {
      Grow(names_.size());
      for (std::size_t known = 0; known + 1 < names_.size(); ++known) Place(known);
    }
    Place(names_.size() - 1);
    return slot;
  }

  // Room for four times `count` names, the table empty: so sparse, a name is mostly found at
  // its home, with no branch on a collision to mispredict.
  void Grow(std::size_t count) {
    std::size_t size = 64;
    int bits = 6;
    while (size < 4 * count) {
      size *= 2;
      ++bits;
    }
    table_.assign(size, -1);
    mask_ = size - 1;
    shift_ = 64 - bits;
  }

  // Puts a slot in the first free place from its name's home (its name is in no other place).
  void Place(std::size_t slot) {
    std::size_t at = Home(names_[slot]);
    while (table_[at] >= 0) at = (at + 1) & mask_;
    table_[at] = static_cast<int>(slot);
  }

  // Where the search for a name starts: a hash of its length and of up to its first eight and
  // last eight bytes (never reading past the text).
  std::size_t Home(std::string_view name) const {
    const std::size_t size = name.size();
    const char* at = name.data();
    uint64_t key = size;
    if (size >= 8) {
      key ^= text::LoadWord<uint64_t>(at) ^ (text::LoadWord<uint64_t>(at + size - 8) << 1);
    } else if (size >= 4) {
      key ^= (static_cast<uint64_t>(text::LoadWord<uint32_t>(at)) << 8) ^
             (static_cast<uint64_t>(text::LoadWord<uint32_t>(at + size - 4)) << 32);
    } else if (size > 0) {
      key ^= (static_cast<uint64_t>(static_cast<unsigned char>(at[0])) << 8) ^
             (static_cast<uint64_t>(static_cast<unsigned char>(at[size / 2])) << 16) ^
             (static_cast<uint64_t>(static_cast<unsigned char>(at[size - 1])) << 24);
    }
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> shift_);
  }

  // The names are a few characters long: compared here, in a word or two that overlap (never
  // reading past either text) and with one branch on the outcome, rather than through a call to
  // the C library's comparison or along the bytes.
  static bool Same(const std::string& known, std::string_view name) {
    const std::size_t size = name.size();
    if (known.size() != size) return false;
    const char* a = known.data();
    const char* b = name.data();
    if (size >= 8) {
      if (size > 16) return std::memcmp(a, b, size) == 0;
      return ((text::LoadWord<uint64_t>(a) ^ text::LoadWord<uint64_t>(b)) |
              (text::LoadWord<uint64_t>(a + size - 8) ^
               text::LoadWord<uint64_t>(b + size - 8))) == 0;
    }
    if (size >= 4) {
      return ((text::LoadWord<uint32_t>(a) ^ text::LoadWord<uint32_t>(b)) |
              (text::LoadWord<uint32_t>(a + size - 4) ^
               text::LoadWord<uint32_t>(b + size - 4))) == 0;
    }
    if (size == 0) return true;
    return ((a[0] ^ b[0]) | (a[size / 2] ^ b[size / 2]) | (a[size - 1] ^ b[size - 1])) == 0;
  }

  std::vector<std::string> names_;  // by slot
  std::vector<int> table_;          // slots by place; -1: a free place
  std::size_t mask_ = 0;            // table_.size() - 1
  int shift_ = 64;                  // 64 less the bits of a place
};

}  // namespace krw::render
