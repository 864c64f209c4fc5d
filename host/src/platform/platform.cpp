// Exceptions, the live-object registry, locale settings, text routines and variants.

#include "krw/platform.h"

#include "text/ascii.h"
#include "text/utf8.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace krw {

// ---------------------------------------------------------------------------------------------
// Exceptions

Exception::~Exception() = default;

EDatabaseError::EDatabaseError(std::string backend_message, int code)
    : Exception(backend_message), backend_message_(std::move(backend_message)), code_(code) {}

void EDatabaseError::AddContext(std::string_view statement) {
  message_.reserve(message_.size() + statement.size() + 14);
  message_ += "; instrução: ";
  // A CR LF pair, a lone CR and a lone LF each become one blank: the message stays on one line.
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (c == '\r') {
      if (i + 1 < statement.size() && statement[i + 1] == '\n') ++i;
      message_ += ' ';
    } else if (c == '\n') {
      message_ += ' ';
    } else {
      message_ += c;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Live objects

namespace {

struct LiveObjectRegistry {
  std::mutex mutex;
  std::unordered_set<const void*> addresses;
};

// Never destroyed: objects with static storage in other modules may be destroyed after this
// module's statics, and they still unregister themselves.
LiveObjectRegistry& Registry() {
  static LiveObjectRegistry* const registry = new LiveObjectRegistry;
  return *registry;
}

void Register(const void* address) {
  LiveObjectRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.addresses.insert(address);
}

}  // namespace

TObject::TObject() {
  Register(this);
}

TObject::TObject(const TObject&) {
  Register(this);
}

TObject::~TObject() {
  LiveObjectRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.addresses.erase(this);
}

bool IsLiveObject(const void* address) noexcept {
  if (address == nullptr) return false;
  LiveObjectRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.addresses.count(address) != 0;
}

std::size_t LiveObjectCount() noexcept {
  LiveObjectRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.addresses.size();
}

// ---------------------------------------------------------------------------------------------
// Locale settings

const FormatSettings& PtBrSettings() noexcept {
  static const FormatSettings settings{',', '.', '/', FormatSettings::DateOrder::kDayMonthYear,
                                       "pt_BR"};
  return settings;
}

const FormatSettings& EnUsSettings() noexcept {
  static const FormatSettings settings{'.', ',', '/', FormatSettings::DateOrder::kMonthDayYear,
                                       "en_US"};
  return settings;
}

namespace {

// Per thread: prints that run at once on several threads each keep their own locale. The thread
// keeps a pointer only (MinGW's thread-local objects with destructors are not safe at thread
// exit); the settings themselves are kept once each, for the program's life.
thread_local const FormatSettings* g_current_settings = nullptr;

const FormatSettings& Interned(const FormatSettings& settings) {
  static std::mutex mutex;
  static std::deque<FormatSettings> kept;  // a few: one per distinct locale set
  const std::lock_guard<std::mutex> lock(mutex);
  for (const FormatSettings& each : kept) {
    if (each.decimal_separator == settings.decimal_separator &&
        each.thousand_separator == settings.thousand_separator &&
        each.date_separator == settings.date_separator && each.date_order == settings.date_order &&
        each.name == settings.name) {
      return each;
    }
  }
  return kept.emplace_back(settings);
}

// "pt_BR" matches "pt_BR", "pt_BR.UTF-8" and "pt_BR@euro", not "pt_BRX" nor "pt_BR.".
bool NamesLocale(std::string_view name, std::string_view locale) {
  if (name.substr(0, locale.size()) != locale) return false;
  if (name.size() == locale.size()) return true;
  const char next = name[locale.size()];
  return (next == '.' || next == '@') && name.size() > locale.size() + 1;
}

}  // namespace

const FormatSettings& CurrentFormatSettings() noexcept {
  return g_current_settings != nullptr ? *g_current_settings : PtBrSettings();
}

void SetCurrentFormatSettings(const FormatSettings& settings) {
  g_current_settings = &settings == &PtBrSettings() || &settings == &EnUsSettings()
                           ? &settings
                           : &Interned(settings);
}

const FormatSettings* FindFormatSettings(std::string_view name) noexcept {
  if (NamesLocale(name, "pt_BR")) return &PtBrSettings();
  if (NamesLocale(name, "en_US")) return &EnUsSettings();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Text routines

std::string Trim(std::string_view text) {
  return std::string(text::TrimView(text));
}

std::string StringReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, start)) {
    result.append(text, start, hit - start);
    result.append(to);
    start = hit + from.size();
  }
  result.append(text, start);
  return result;
}

std::string IntToHex(int64_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto bits = static_cast<uint64_t>(value);
  if (digits < 1) {
    // No width asked: the shortest form.
    std::string shortest;
    uint64_t rest = bits;
    do {
      shortest.insert(shortest.begin(), kHex[rest & 0xF]);
      rest >>= 4;
    } while (rest != 0);
    return shortest;
  }
  std::string text(static_cast<std::size_t>(digits), '0');
  // Beyond 16 digits the two's-complement form is the sign extension.
  const char fill = value < 0 ? 'F' : '0';
  for (int i = 0; i < digits; ++i) {
    const int shift = 4 * i;
    text[static_cast<std::size_t>(digits - 1 - i)] =
        shift < 64 ? kHex[(bits >> shift) & 0xF] : fill;
  }
  return text;
}

std::size_t CodePointCount(std::string_view text) noexcept {
  return text::CodePointCount(text);
}

// ---------------------------------------------------------------------------------------------
// Variants

Variant Variant::Integer(int64_t v) {
  Variant variant;
  variant.type_ = Type::kInteger;
  variant.integer_ = v;
  return variant;
}

Variant Variant::Float(double v) {
  Variant variant;
  variant.type_ = Type::kFloat;
  variant.real_ = v;
  return variant;
}

Variant Variant::DateTime(TDateTime v) {
  Variant variant;
  variant.type_ = Type::kDateTime;
  variant.real_ = v;
  return variant;
}

Variant Variant::Text(std::string v) {
  Variant variant;
  variant.type_ = Type::kText;
  variant.text_ = std::move(v);
  return variant;
}

}  // namespace krw
