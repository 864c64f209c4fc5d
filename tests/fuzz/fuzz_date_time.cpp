// Text to date-time and back. A text that converts gives a date-time whose text converts to the
// same date-time, and that text is stable; a date-time from raw bytes (within the calendar's
// range) prints as a text that converts back to a date-time printing the same (but for the time
// " 00:00:00" of its first second).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "krw/platform.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const krw::FormatSettings& settings =
      (data[0] & 1) != 0 ? krw::EnUsSettings() : krw::PtBrSettings();
  const bool from_bytes = (data[0] & 2) != 0;
  ++data;
  --size;

  if (from_bytes) {
    if (size < sizeof(double)) return 0;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    // Years 1 to 9999.
    if (!(value >= -693593 && value < 2958466)) return 0;
    std::string text = krw::DateTimeToStr(value, settings);
    const krw::TDateTime back = krw::StrToDateTime(text, settings);
    // Less than a second past midnight shows " 00:00:00" (not midnight, the fraction cut); the
    // text read back is midnight itself, shown without a time.
    constexpr std::string_view kFirstSecond = " 00:00:00";
    if (text.size() > kFirstSecond.size() &&
        std::string_view(text).substr(text.size() - kFirstSecond.size()) == kFirstSecond) {
      text.resize(text.size() - kFirstSecond.size());
    }
    Check(krw::DateTimeToStr(back, settings) == text);
    return 0;
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  krw::TDateTime value = 0;
  try {
    value = krw::StrToDateTime(text, settings);
  } catch (const krw::EConvertError&) {
    return 0;
  }
  Check(std::isfinite(value));
  const std::string shown = krw::DateTimeToStr(value, settings);
  const krw::TDateTime again = krw::StrToDateTime(shown, settings);
  Check(again == value);
  Check(krw::DateTimeToStr(again, settings) == shown);
  return 0;
}
