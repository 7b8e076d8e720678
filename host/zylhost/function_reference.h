// The module's function reference (module/function_reference.def) as tables:
// what `zylhost describe` prints, what zylhost checks a call's inputs against,
// and what the README's reference is checked against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zylhost {

enum class InputType {
  kBool,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kDouble,
  kString,
  kRecord,
  kStringArray,
  kRecordArray
};

struct InputRow {
  std::string_view function;
  std::string_view key;
  InputType type;
  std::string_view default_text;  // "required": no default, no answer without it
  std::string_view meaning;
};

struct WholeRecordRow {
  std::string_view function;
  std::string_view meaning;
};

struct AnswerRow {
  std::string_view function;
  std::string_view key;  // empty: the answer record as a whole
  std::string_view type;
  std::string_view meaning;
};

struct ErrorRow {
  std::string_view function;
  std::string_view code;  // empty: no code of its own
  std::string_view text;  // empty: no answer at all
  std::string_view meaning;
};

inline constexpr InputRow kInputRows[] = {
#define ZYL_INPUT(function, key, Type, default_text, meaning) \
  {#function, key, InputType::k##Type, default_text, meaning},
#include "module/function_reference.def"
};

inline constexpr WholeRecordRow kWholeRecordRows[] = {
#define ZYL_WHOLE_RECORD(function, meaning) {#function, meaning},
#include "module/function_reference.def"
};

inline constexpr AnswerRow kAnswerRows[] = {
#define ZYL_ANSWER(function, key, type, meaning) {#function, key, type, meaning},
#include "module/function_reference.def"
};

inline constexpr ErrorRow kErrorRows[] = {
#define ZYL_ERROR(function, code, text, meaning) {#function, code, text, meaning},
#include "module/function_reference.def"
};

inline constexpr std::string_view kRequired = "required";

// "int32", "string", "array of records"...
std::string_view TypeName(InputType type);

// The rows of one function, in table order.
std::vector<InputRow> InputsOf(std::string_view function);
bool ReadsWholeRecord(std::string_view function);

}  // namespace zylhost
