// A record's text passed on in pieces: the same text as ExportToUtf8, in
// pieces of bounded size, and nothing more once a piece is refused.
#include "zylplatform/record_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/parameters_test.h"
#include "zyl/parameters.h"

namespace {

using zylplatform::kRecordTextPieceBytes;
using zylplatform::WriteRecordText;

// Strings long enough to be taken in many segments, with escapes that grow
// the text sixfold, and escapes on either side of where a segment ends.
ZYL::Parameters LargeRecord() {
  std::string plain(3 * kRecordTextPieceBytes + 5, 'p');
  std::string controls(kRecordTextPieceBytes, '\x01');
  std::string mixed;
  for (std::size_t i = 0; mixed.size() < 2 * kRecordTextPieceBytes; ++i) {
    mixed += i % 7 == 0 ? "\"\\\n" : "caf\xc3\xa9 ";
  }
  ZYL::Parameters nested = zyltest::Record(R"({"n":[1,2.5,null,true,"x"]})");
  nested.WriteString("long", plain);
  ZYL::Parameters record;
  record.WriteString("plain", plain);
  record.WriteString("controls", controls);
  record.WriteString("mixed", mixed);
  record.WriteString("empty", std::string());
  record.WriteParameters("nested", nested);
  return record;
}

TEST(RecordText, PassesOnTheExportedTextInBoundedPieces) {
  const ZYL::Parameters records[] = {ZYL::Parameters(), zyltest::Record(R"({"a":{"b":[]}})"),
                                     LargeRecord()};
  for (const ZYL::Parameters& record : records) {
    std::vector<std::size_t> sizes;
    std::string text;
    EXPECT_TRUE(WriteRecordText(record, [&](std::string_view piece) {
      sizes.push_back(piece.size());
      text += piece;
      return true;
    }));
    EXPECT_EQ(text, record.ExportToUtf8());
    for (const std::size_t size : sizes) {
      EXPECT_GT(size, 0u);
      EXPECT_LE(size, kRecordTextPieceBytes);
    }
  }
}

TEST(RecordText, PassesNothingOnOnceAPieceIsRefused) {
  int pieces = 0;
  EXPECT_FALSE(WriteRecordText(LargeRecord(), [&](std::string_view) { return ++pieces < 2; }));
  EXPECT_EQ(pieces, 2);
}

}  // namespace
