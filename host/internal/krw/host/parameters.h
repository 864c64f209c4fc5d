#pragma once

// The report's user parameters as the definition declares them, and the intake that checks what
// a person typed before the statement library runs: the host's parameter form, without a form.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "krw/export.h"
#include "krw/platform.h"

namespace krw {

// What a parameter holds, which decides how its text is checked.
enum class ParameterKind : uint8_t {
  kDate,     // "data": a date (or date and time) in the locale's short date form
  kCodes,    // "codigos": an interval filter of whole numbers, each fitting 64 bits
  kNumbers,  // "numeros": an interval filter of whole numbers of ASCII digits, compared as texts
  kTexts,    // "textos": an interval filter of texts
  kOptions,  // "opcoes": pieces separated by ";", each one of the declared options
};

// The definition's word for a kind ("data", "codigos", ...), and back; nullopt for an unknown word.
KRW_HOST_API const char* ParameterKindName(ParameterKind kind) noexcept;
KRW_HOST_API std::optional<ParameterKind> ParameterKindNamed(std::string_view word) noexcept;

// A user parameter of the report, as the definition declares it.
struct UserParameter {
  std::string name;
  std::string caption;
  ParameterKind kind = ParameterKind::kTexts;
  // Not given: the parameter is required.
  std::optional<std::string> default_value;
  // A short hint of what to type ("dd/mm/aaaa; vale o mês inteiro"), for help texts.
  std::string hint;
  // kOptions: the pieces allowed, each with what it means.
  std::vector<std::pair<std::string, std::string>> options;
  // kDate: the parameter whose month this one's month must not come before (the period's start).
  std::string not_before;
};

// A value the intake refuses: the message, and the declared parameter it names (empty for a name
// the definition does not declare), so that a form can show the message beside its field.
class KRW_HOST_API ParameterError : public Exception {
 public:
  ParameterError(std::string parameter, std::string message)
      : Exception(std::move(message)), parameter_(std::move(parameter)) {}
  ~ParameterError() override;
  const std::string& Parameter() const noexcept { return parameter_; }

 private:
  std::string parameter_;
};

// A parameter as the person typed it: NAME=VALUE, in the order given.
struct GivenParameter {
  std::string name;
  std::string value;
};

// Most ranges an interval filter may hold: every database reads a longer chain of ORs alike
// only up to about that depth, and no person types more.
constexpr std::size_t kMaxFilterRanges = 500;
// Most items (values and ranges) an interval filter may hold.
constexpr std::size_t kMaxFilterItems = 10000;

// Checks `given` against `declared` and returns the value of every declared parameter, in the
// declared order: the last value given for its name, else its default. Raises ParameterError with one
// line that names the parameter (and its caption) for: a name not declared (suggesting a close
// declared one), a required parameter not given, a date that does not convert under `locale`, a
// period whose start month comes after its end month, an option piece not declared, a filter
// text the interval filter refuses or that is longer than the limits above.
KRW_HOST_API std::vector<GivenParameter> TakeParameters(const std::vector<UserParameter>& declared,
                                                        const std::vector<GivenParameter>& given,
                                                        const FormatSettings& locale);

// Why `value` is not a value `parameter` takes, checked as TakeParameters checks a typed one
// (a date under `locale`, a filter's syntax and limits, an option piece); empty when it is one.
// For the definition's defaults, checked when it is read.
KRW_HOST_API std::string ParameterValueProblem(const UserParameter& parameter,
                                               const std::string& value,
                                               const FormatSettings& locale);

// The declared name closest to `name` (same letters but for case, or one or two letters off),
// or empty when none is close.
KRW_HOST_API std::string CloseParameterName(const std::vector<UserParameter>& declared,
                                            std::string_view name);

}  // namespace krw
