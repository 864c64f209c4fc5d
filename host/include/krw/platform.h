#pragma once

// The platform runtime as the statement library sees it: exceptions, live objects, date-times,
// locale settings and the text routines the statement relies on.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "krw/export.h"

namespace krw {

// ---------------------------------------------------------------------------------------------
// Exceptions. `what()` is the exact message shown to the user.

class KRW_HOST_API Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  // Defined in the host library, so that the exception's type information lives there alone.
  ~Exception() override;
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 protected:
  std::string message_;
};

// A text that is not a valid date, time or number under the current locale.
class KRW_HOST_API EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A class-tested cast that failed.
class KRW_HOST_API EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

// A database failure: the backend's own message and code, plus the statement as context.
class KRW_HOST_API EDatabaseError : public Exception {
 public:
  EDatabaseError(std::string backend_message, int code = 0);
  // Appends "; statement: SQL" to the message (newlines folded to blanks, so the message stays on
  // one line). Called where the statement is known, on the way up.
  void AddContext(std::string_view statement);
  const std::string& BackendMessage() const noexcept { return backend_message_; }
  int Code() const noexcept { return code_; }

 private:
  std::string backend_message_;
  int code_;
};

// ---------------------------------------------------------------------------------------------
// Live objects. Every host object derives from TObject, whose constructor records the object's
// address in a process-wide registry and whose destructor removes it. A class test on an
// arbitrary address therefore never reads freed or foreign memory: it first asks the registry.

class KRW_HOST_API TObject {
 public:
  TObject();
  TObject(const TObject&);
  TObject& operator=(const TObject&) { return *this; }
  virtual ~TObject();
};

// True when `address` is the address of a TObject that has been constructed and not destroyed.
KRW_HOST_API bool IsLiveObject(const void* address) noexcept;
// The number of live objects; tests use it to prove that a print releases what it made.
KRW_HOST_API std::size_t LiveObjectCount() noexcept;

// The class test: the object at `address` when it is live and an instance of T or of a class
// derived from T; null otherwise (also for a null address).
template <class T>
T* ClassTest(const void* address) noexcept {
  if (!IsLiveObject(address)) return nullptr;
  return dynamic_cast<T*>(static_cast<TObject*>(const_cast<void*>(address)));
}

// ---------------------------------------------------------------------------------------------
// Date-times: days since 1899-12-30 at midnight; the fraction is the time of day.

using TDateTime = double;

KRW_HOST_API TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError if bad
KRW_HOST_API TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
KRW_HOST_API bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept;
struct DateParts {
  int year, month, day, hour, minute, second, millisecond;
};
// Splits a date-time; the millisecond is rounded to the nearest one, as the platform does.
KRW_HOST_API DateParts DecodeDateTime(TDateTime value) noexcept;
KRW_HOST_API bool IsLeapYear(int year) noexcept;
KRW_HOST_API int DaysInMonth(int year, int month) noexcept;

// First day of the month of `value` at 00:00:00.000.
KRW_HOST_API TDateTime StartOfTheMonth(TDateTime value) noexcept;
// Last day of the month of `value` at 23:59:59.999.
KRW_HOST_API TDateTime EndOfTheMonth(TDateTime value) noexcept;

// ---------------------------------------------------------------------------------------------
// Locale settings.

struct FormatSettings {
  char decimal_separator;
  char thousand_separator;
  char date_separator;
  enum class DateOrder { kDayMonthYear, kMonthDayYear } date_order;
  std::string name;  // "pt_BR", "en_US"
};

KRW_HOST_API const FormatSettings& PtBrSettings() noexcept;
KRW_HOST_API const FormatSettings& EnUsSettings() noexcept;
// The settings in force on the calling thread; pt_BR on each thread until changed there. The
// program sets them on the thread that runs a print, before it starts.
KRW_HOST_API const FormatSettings& CurrentFormatSettings() noexcept;
KRW_HOST_API void SetCurrentFormatSettings(const FormatSettings& settings);
// Looks a supported locale up by name ("pt_BR", "en_US"; "pt_BR.UTF-8" style suffixes allowed).
// Returns null for an unsupported name.
KRW_HOST_API const FormatSettings* FindFormatSettings(std::string_view name) noexcept;

// ---------------------------------------------------------------------------------------------
// Text routines. Texts are UTF-8; where a rule counts characters it counts code points.

// Removes leading and trailing characters of code 32 or less.
KRW_HOST_API std::string Trim(std::string_view text);
// Replaces every occurrence of `from` (non-empty) in `text` by `to`.
KRW_HOST_API std::string StringReplaceAll(std::string_view text, std::string_view from,
                                          std::string_view to);
// `value` as exactly `digits` upper-case hexadecimal digits of its two's-complement form,
// leading zeros kept: IntToHex(-1, 8) == "FFFFFFFF".
KRW_HOST_API std::string IntToHex(int64_t value, int digits);
// Number of code points in a UTF-8 text.
KRW_HOST_API std::size_t CodePointCount(std::string_view text) noexcept;

// Text to date-time under the current locale: d/m/yyyy (or m/d/yyyy for en_US), optionally one
// blank and hh:nn or hh:nn:ss. Not trimmed. Raises EConvertError naming the text.
KRW_HOST_API TDateTime StrToDateTime(std::string_view text);
KRW_HOST_API TDateTime StrToDateTime(std::string_view text, const FormatSettings& settings);

// Formats with a mask made of d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss, "/" (the locale's date
// separator), ":" and literal text in double or single quotes. "mm" right after "h"/"hh" means
// minutes, as on the platform.
KRW_HOST_API std::string FormatDateTime(std::string_view mask, TDateTime value);
KRW_HOST_API std::string FormatDateTime(std::string_view mask, TDateTime value,
                                        const FormatSettings& settings);

// The short date, then " hh:nn:ss" only when the time of day is not midnight (fractions of a
// second cut).
KRW_HOST_API std::string DateTimeToStr(TDateTime value);
KRW_HOST_API std::string DateTimeToStr(TDateTime value, const FormatSettings& settings);
// The short date alone.
KRW_HOST_API std::string DateToStr(TDateTime value);
KRW_HOST_API std::string DateToStr(TDateTime value, const FormatSettings& settings);

// Number formatting with a mask. Supported masks: "#,##0.00" and the general forms "0", "0.00",
// "#,##0" and the like (digits after the decimal point give the decimals; "," asks for thousands
// separators). The value is first taken to 15 significant digits, then rounded half away from
// zero; a result that is zero has no minus sign.
KRW_HOST_API std::string FormatFloat(std::string_view mask, double value);
KRW_HOST_API std::string FormatFloat(std::string_view mask, double value,
                                     const FormatSettings& settings);
// Appends FormatFloat("#,##0.00", value) to `out` without other allocation: the hot path.
KRW_HOST_API void AppendAmount(std::string& out, double value, const FormatSettings& settings);
// Writes FormatFloat("#,##0.00", value) into `out`, which holds kAmountTextCapacity characters,
// and returns its length: the same text without any string at all.
inline constexpr std::size_t kAmountTextCapacity = 512;
KRW_HOST_API std::size_t FormatAmount(char* out, double value, const FormatSettings& settings);
// The platform's general float text (up to 15 significant digits, no thousands separator).
KRW_HOST_API std::string FloatToStr(double value);
KRW_HOST_API std::string FloatToStr(double value, const FormatSettings& settings);

// ---------------------------------------------------------------------------------------------
// Variants: the values handed to SQL literals, ranges and the page-header object.

class KRW_HOST_API Variant {
 public:
  enum class Type : uint8_t { kNull, kInteger, kFloat, kDateTime, kText };

  Variant() = default;  // Null
  static Variant Null() { return Variant(); }
  static Variant Integer(int64_t v);
  static Variant Float(double v);
  static Variant DateTime(TDateTime v);
  static Variant Text(std::string v);

  Type type() const noexcept { return type_; }
  bool IsNull() const noexcept { return type_ == Type::kNull; }
  int64_t AsInteger() const noexcept { return integer_; }
  double AsFloat() const noexcept { return type_ == Type::kInteger ? double(integer_) : real_; }
  const std::string& AsText() const noexcept { return text_; }

 private:
  Type type_ = Type::kNull;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
};

}  // namespace krw
