// The fan-out's summary line, counted from its inputs and its answer.
#include "host/zylhost/fanout_summary.h"

#include <cstddef>
#include <map>
#include <vector>

#include "host/zylhost/messages.h"

namespace zylhost {

namespace {

// The record a fan-out adds for elements an interruption left uncalled.
constexpr int kInterruptedCode = -3;

// Short names of the codes only the networks answer. Codes 1, 2 and 4 are
// also functions' own, so those are named by the text of their first record.
const char* CodeName(int code) {
  switch (code) {
    case 3:
      return "stopped before running";
    case 5:
      return "no answer in time";
    case 6:
      return "node gone";
    case 7:
      return "record too large";
    case 8:
      return "not record text";
    case 9:
      return "busy";
    case 10:
      return "could not be sent";
    case 11:
      return "cancelled";
    default:
      return nullptr;
  }
}

// The longest error text a summary quotes.
constexpr std::size_t kShownText = 60;

std::string Shown(const ZYL::Parameters& error) {
  std::string text;
  error.ReadString("error", text);
  if (text.size() > kShownText) {
    // Index 60 exists, as the text is longer than that. The cut moves back while it points at a
    // UTF-8 continuation byte, so no character is split: with a three-byte character at 59 to 61,
    // it moves to 59 and drops the character whole.
    std::size_t cut = kShownText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
    text = text.substr(0, cut) + "\u2026";
  }
  return Quote(text);
}

std::size_t Count(const ZYL::Parameters& record, const char* key) {
  std::vector<ZYL::Parameters> list;
  record.ReadParametersArray(key, VelUnicodeString(ZYL::Parameters::kElementType), list);
  return list.size();
}

}  // namespace

std::optional<std::string> FanoutSummary(const std::string& function, const ZYL::Parameters& inputs,
                                         const std::optional<zylplatform::Answer>& answer) {
  // Failed elements are listed inside a success answer, so any other kind has nothing to count.
  if (function != "zylApplyForEach" || !answer || answer->kind != zylplatform::AnswerKind::kSuccess)
    return std::nullopt;
  const std::size_t elements = Count(inputs, "inputs");
  const std::size_t successes = Count(answer->record, "successes");
  std::vector<ZYL::Parameters> errors;
  answer->record.ReadParametersArray("errors", VelUnicodeString(ZYL::Parameters::kElementType),
                                     errors);
  std::map<int, std::size_t> by_code;
  std::map<int, std::string> first_text;
  std::size_t answered_errors = 0;
  bool interrupted = false;
  for (const ZYL::Parameters& error : errors) {
    int code = 0;
    const bool coded = error.ReadInt32("errorCode", code) >= 0;
    // This record stands for no single element. It is left out of the error count, so the elements
    // it speaks of show up as not answered.
    if (coded && code == kInterruptedCode) {
      interrupted = true;
      continue;
    }
    // Errors without a code share key 0, and only the first text per code is kept.
    if (++by_code[coded ? code : 0] == 1) first_text[coded ? code : 0] = Shown(error);
    ++answered_errors;
  }
  const std::size_t answered = successes + answered_errors;
  // The counts are unsigned, so the comparison keeps a list longer than the inputs from wrapping:
  // 3 elements and 4 answers give 0.
  const std::size_t missing = elements > answered ? elements - answered : 0;
  if (answered_errors == 0 && missing == 0) return std::nullopt;
  // Something is missing here, so elements is above zero. After an interruption, silence says
  // nothing about the pool, and the counts are printed instead.
  if (answered == 0 && !interrupted) {
    std::string pool;
    inputs.ReadString("pool", pool);
    return "pool " + Quote(pool) +
           " had no member within the timeout: " + std::to_string(elements) +
           " elements not called";
  }
  // Six inputs, three successes and two errors of code 9 give "2 of 6 elements answered errors (2
  // × code 9, busy); 1 not answered".
  std::string line = std::to_string(answered_errors) + " of " + std::to_string(elements) +
                     " elements answered errors";
  if (answered_errors != 0) {
    std::string codes;
    for (const auto& [code, count] : by_code) {
      if (!codes.empty()) codes += "; ";
      codes += std::to_string(count) + " \u00d7 ";
      if (code == 0) {
        codes += "no code, " + first_text[code];
        continue;
      }
      codes += "code " + std::to_string(code);
      // Codes without a fixed name, such as 1, 2 and 4, fall back to the first text seen.
      const char* name = CodeName(code);
      codes += ", " + (name != nullptr ? std::string(name) : first_text[code]);
    }
    line += " (" + codes + ")";
  }
  return line + "; " + std::to_string(missing) + " not answered";
}

}  // namespace zylhost
