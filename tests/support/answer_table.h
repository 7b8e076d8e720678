// Tables of calls for function objects: each row's inputs, as a JSON object
// text, and the one answer the call must give.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "recording_channel.h"

namespace zyltest {

struct AnswerCase {
  const char* inputs;
  const char* answer;  // the answer record's text form
  zylplatform::AnswerKind kind = zylplatform::AnswerKind::kSuccess;
  long status = 0;  // what OnCall returns
};

template <class Function>
void ExpectAnswers(std::initializer_list<AnswerCase> cases) {
  Function function;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.inputs);
    const CallResult result = Run(function, c.inputs);
    EXPECT_EQ(result.status, c.status);
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.sink->answers(), 1);
    EXPECT_EQ(result.kind(), c.kind);
    EXPECT_EQ(result.text(), c.answer);
  }
}

}  // namespace zyltest
