// Looking up a function's rows in the reference.
#include "host/zylhost/function_reference.h"

namespace zylhost {

std::string_view TypeName(InputType type) {
  switch (type) {
    case InputType::kBool:
      return "bool";
    case InputType::kInt32:
      return "int32";
    case InputType::kUint32:
      return "uint32";
    case InputType::kInt64:
      return "int64";
    case InputType::kUint64:
      return "uint64";
    case InputType::kDouble:
      return "double";
    case InputType::kString:
      return "string";
    case InputType::kRecord:
      return "record";
    case InputType::kStringArray:
      return "array of strings";
    case InputType::kRecordArray:
      return "array of records";
  }
  // Reached only by a value that is none of the enumerators. Leaving out a default case lets a
  // compiler warn when a new InputType has no name here.
  return "value";
}

// Scans the whole table, so a function's rows need not stand together. A function without rows
// gives an empty vector.
std::vector<InputRow> InputsOf(std::string_view function) {
  std::vector<InputRow> rows;
  for (const InputRow& row : kInputRows) {
    if (row.function == function) rows.push_back(row);
  }
  return rows;
}

// A true result makes CheckRecord skip all its checks on that function's inputs.
bool ReadsWholeRecord(std::string_view function) {
  for (const WholeRecordRow& row : kWholeRecordRows) {
    if (row.function == function) return true;
  }
  return false;
}

}  // namespace zylhost
