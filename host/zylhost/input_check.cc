// Checking a call's inputs against the function reference, with the reads
// the module itself makes, so that the check cannot judge a value otherwise.
#include "host/zylhost/input_check.h"

#include <optional>

#include "host/zylhost/function_reference.h"
#include "host/zylhost/messages.h"
#include "host/zylhost/suggestion.h"
#include "module/function_table.h"
#include "zylplatform/record_properties.h"

namespace zylhost {

namespace {

// The value read is thrown away: only the sign of the result counts, negative meaning that the
// property does not read as this type. Each case passes a variable of the type its read expects,
// so a new InputType needs its own case here.
bool ReadsAs(const ZYL::Parameters& inputs, const char* key, InputType type) {
  switch (type) {
    case InputType::kBool: {
      bool value = false;
      return inputs.ReadBool(key, value) >= 0;
    }
    case InputType::kInt32: {
      int value = 0;
      return inputs.ReadInt32(key, value) >= 0;
    }
    case InputType::kUint32: {
      unsigned int value = 0;
      return inputs.ReadUint32(key, value) >= 0;
    }
    case InputType::kInt64: {
      std::int64_t value = 0;
      return inputs.ReadInt64(key, value) >= 0;
    }
    case InputType::kUint64: {
      std::uint64_t value = 0;
      return inputs.ReadUint64(key, value) >= 0;
    }
    case InputType::kDouble: {
      double value = 0;
      return inputs.ReadDouble(key, value) >= 0;
    }
    case InputType::kString: {
      std::string value;
      return inputs.ReadString(key, value) >= 0;
    }
    case InputType::kRecord: {
      ZYL::Parameters value;
      return inputs.ReadParameters(key, value) >= 0;
    }
    case InputType::kStringArray: {
      std::vector<VelUnicodeString> value;
      return inputs.ReadStringArray(key, value) >= 0;
    }
    case InputType::kRecordArray: {
      std::vector<ZYL::Parameters> value;
      return inputs.ReadParametersArray(key, VelUnicodeString(ZYL::Parameters::kElementType),
                                        value) >= 0;
    }
  }
  // A type outside the enumerators reads as nothing, so CheckRecord would report the input as one
  // of the wrong type.
  return false;
}

// "a string", "1.5", "an array that does not hold only records"...
std::string WhatItIs(const zylplatform::PropertySummary& property, InputType expected) {
  // The expected type matters only for arrays. An array can fail to read as an array because of
  // its elements, and "is an array; reads an array of strings" would not tell the user what is
  // wrong.
  switch (property.kind) {
    case zylplatform::ValueKind::kString:
      return "a string";
    case zylplatform::ValueKind::kRecord:
      return "a record";
    case zylplatform::ValueKind::kArray:
      if (expected == InputType::kRecordArray) return "an array that does not hold only records";
      if (expected == InputType::kStringArray) return "an array that does not hold only strings";
      return "an array";
    default:
      return property.text;
  }
}

std::string WithArticle(std::string_view type) {
  // rfind with position 0 tests only the start of the text. So "int32" and "array of strings" take
  // "an", while "uint32" takes "a", as it is spoken with a consonant first.
  const bool vowel = type.rfind("int", 0) == 0 || type.rfind("array", 0) == 0;
  return (vowel ? "an " : "a ") + std::string(type);
}

std::string QuotedList(const std::vector<InputRow>& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The separator goes before each name but the first, and the last one gets " and ". Three keys
    // a, b and c come out as a, b and c; two keys get no comma.
    text += i == 0 ? "" : (i + 1 == rows.size() ? " and " : ", ");
    text += Quote(rows[i].key);
  }
  return text;
}

std::string Unknown(std::string_view function, const std::string& name,
                    const std::vector<InputRow>& rows) {
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const InputRow& row : rows) keys.emplace_back(row.key);
  const std::string line = "unknown input " + Quote(name);
  // The most helpful ending wins: a near name if there is one, else the whole list of inputs, or a
  // note that the function reads none.
  if (std::string hint = DidYouMean(NearestNames(name, keys), "\""); !hint.empty())
    return line + hint;
  if (rows.empty()) return line + "; " + std::string(function) + " reads no inputs";
  return line + "; " + std::string(function) + " reads " + QuotedList(rows);
}

std::string WrongType(std::string_view function, const zylplatform::PropertySummary& property,
                      const InputRow& row) {
  const std::string line = "input " + Quote(property.name) + " is " + WhatItIs(property, row.type) +
                           "; " + std::string(function) + " reads " +
                           WithArticle(TypeName(row.type));
  // For a required input default_text is a marker and not a value, so it must be tested before the
  // text is used as a default below.
  if (row.default_text == kRequired) return line + " and needs it, so it will not answer";
  std::string taken = line + ", so it takes its default " + std::string(row.default_text);
  // A cron job of delay 0 calls about every millisecond.
  if (function == "zylStartCron" && row.key == "delayInSeconds")
    return taken + ", the fastest job there is";
  return taken;
}

// Works in two passes: first the properties that are present, in the order the summary gives them,
// then the required inputs that are absent, in table order. A function that reads its whole record
// is left out, because no property name can be called unknown to it.
std::vector<std::string> CheckRecord(std::string_view function, const ZYL::Parameters& inputs) {
  std::vector<std::string> lines;
  if (ReadsWholeRecord(function)) return lines;
  const std::vector<InputRow> rows = InputsOf(function);
  for (const zylplatform::PropertySummary& property : zylplatform::SummariseProperties(inputs)) {
    std::optional<InputRow> row;
    for (const InputRow& candidate : rows) {
      // The scan goes on after a match, so if two rows had the same key the later one would decide
      // the type.
      if (candidate.key == property.name) row = candidate;
    }
    if (!row) {
      lines.push_back(Unknown(function, property.name, rows));
    } else if (!ReadsAs(inputs, property.name.c_str(), row->type)) {
      lines.push_back(WrongType(function, property, *row));
    }
  }
  for (const InputRow& row : rows) {
    // Only absence is tested here, since a required input of the wrong type already got its line
    // in the first pass. The key is copied to a std::string because a string_view does not promise
    // the terminating null that c_str() gives.
    if (row.default_text == kRequired && !inputs.HasProperty(std::string(row.key).c_str()))
      lines.push_back("input " + Quote(row.key) + " is missing; " + std::string(function) +
                      " needs it, so it will not answer");
  }
  return lines;
}

// The elements of a fan-out, checked against the function they are called
// with: each line once, with the number of the first element it is about.
void CheckElements(const ZYL::Parameters& inputs, std::vector<std::string>& lines) {
  std::string function;
  // Without a function name there is nothing to check the elements against. CheckRecord has by
  // then looked at the outer record itself.
  if (inputs.ReadString("function", function) < 0 || function.empty()) return;
  // A name the module lacks answers every element 1, which the summary says.
  bool known = false;
  for (const zylmodule::FunctionRow& row : zylmodule::kFunctionTable)
    known = known || row.name == function;
  if (!known) return;
  std::vector<ZYL::Parameters> elements;
  inputs.ReadParametersArray("inputs", VelUnicodeString(ZYL::Parameters::kElementType), elements);
  // These three vectors share one index: the line's text, the first element that gave it, and how
  // many further times it came. If elements 0, 2 and 5 give the same line, first is 0 and more is
  // 2, so it ends with "(and in 2 more elements)".
  std::vector<std::string> seen;
  std::vector<std::size_t> first;
  std::vector<std::size_t> more;
  for (std::size_t element = 0; element < elements.size(); ++element) {
    for (std::string& line : CheckRecord(function, elements[element])) {
      std::size_t at = 0;
      while (at < seen.size() && seen[at] != line) ++at;
      if (at == seen.size()) {
        // The line is moved only after the search has compared it, and all three vectors must grow
        // together here to keep their indexes matched.
        seen.push_back(std::move(line));
        first.push_back(element);
        more.push_back(0);
      } else {
        ++more[at];
      }
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::string line = "element " + std::to_string(first[i]) + ": " + seen[i];
    if (more[i] != 0)
      line += " (and in " + std::to_string(more[i]) +
              (more[i] == 1 ? " more element)" : " more elements)");
    lines.push_back(std::move(line));
  }
}

}  // namespace

std::vector<std::string> IgnoredInputs(std::string_view function, const ZYL::Parameters& inputs) {
  std::vector<std::string> lines = CheckRecord(function, inputs);
  // The outer record's lines come first and those of the elements follow. Elements go through
  // CheckRecord and not through this function, so a fan-out inside a fan-out has its own elements
  // left unchecked.
  if (function == "zylApplyForEach") CheckElements(inputs, lines);
  return lines;
}

}  // namespace zylhost
