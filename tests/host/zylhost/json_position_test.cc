// A refused JSON text's byte offset, told as a line and a column.
#include "host/zylhost/json_position.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonPosition, TurnsAByteOffsetIntoLineAndColumn) {
  struct Case {
    const char* text;
    const char* reason;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"a":1e400})", "at byte 5: number out of range", "column 6: number out of range"},
      {"{\n  \"a\": tru\n}", "unexpected character at byte 10",
       "unexpected character line 2, column 9"},
      {"{\"é\":\n}", "offset 6: value expected",
       "line 1, column 6: value expected"},  // é is one column
      {"{}", "no position here", "no position here"},
      {"{}", "at byte 99999999999999999999999: huge", "at byte 99999999999999999999999: huge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zylhost::WithLineAndColumn(c.text, c.reason), c.expected);
  }
}

}  // namespace
