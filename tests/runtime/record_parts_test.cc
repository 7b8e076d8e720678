// Records in parts: split at sizes around one message and put back together
// unchanged; hostile parts each end their assembly with the result the docs
// give, and nothing stays reserved after any of them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/record_parts.h"
#include "remote/wire.h"

namespace {

using zylruntime::remote::Assemblies;
using zylruntime::remote::Assembly;
using zylruntime::remote::AssemblyBudget;
using zylruntime::remote::InMessage;
using zylruntime::remote::MessageSize;
using zylruntime::remote::OutMessage;
using zylruntime::remote::SplitIntoParts;
using Outcome = Assembly::Outcome;

// Small on purpose: a record of a few thousand bytes already needs several parts.
constexpr std::size_t kMaxPayload = 2048;

OutMessage Call(std::size_t bytes) {
  std::string data(bytes, 'x');
  // The letters run from a to z and start over at byte 26, so slices joined in the wrong order or
  // with bytes missing would normally no longer equal the original.
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>('a' + i % 26);
  return OutMessage{"zyl.zc.node.h.i.n.call",
                    "zyl.zc.reply.h.nuid.1-t",
                    {{"Zyl-Function", "zylEchoParameters"}, {"Zyl-Version", "2"}},
                    std::move(data)};
}

InMessage In(const OutMessage& message) {
  return InMessage{message.subject, message.reply, message.headers, message.data};
}

// Gives the first match, or an empty string when the header is absent; a header that is present
// but empty looks the same to the tests.
std::string Header(const OutMessage& message, const std::string& name) {
  for (const auto& [key, value] : message.headers)
    if (key == name) return value;
  return "";
}

TEST(RecordParts, SplitAndPutBackTogetherUnchanged) {
  // The size of a message with an empty record is what subject, reply and headers cost. A record
  // of kMaxPayload minus this many bytes therefore fills one message to the last byte.
  const std::size_t whole_headers = MessageSize(Call(0));
  struct Case {
    std::size_t bytes;
    std::size_t messages;
  };
  // What one part can carry: the room for part headers is set aside in each of them, so 2 * slice
  // bytes need two parts and a single byte more needs a third.
  const std::size_t slice = kMaxPayload - zylruntime::remote::kPartHeaderRoom;
  const Case cases[] = {
      {kMaxPayload - whole_headers, 1},      // exactly one message: whole
      {kMaxPayload - whole_headers + 1, 2},  // one byte more: two parts
      {slice * 2, 2},
      {slice * 2 + 1, 3},
      {100 * slice - 7, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const OutMessage message = Call(c.bytes);
    const std::vector<OutMessage> parts = SplitIntoParts(message, kMaxPayload);
    ASSERT_EQ(parts.size(), c.messages);
    for (const OutMessage& part : parts) {
      EXPECT_LE(MessageSize(part), kMaxPayload);
      // Every part keeps the reply subject, under which the receiver gathers the parts of one
      // record.
      EXPECT_EQ(part.reply, message.reply);
    }
    if (c.messages == 1) {
      // A record that fits goes out without part headers, so there is nothing to put back
      // together.
      EXPECT_EQ(Header(parts[0], "Zyl-Part"), "");
      continue;
    }
    // Only the first carries the whole message's headers, with the size.
    EXPECT_EQ(Header(parts[0], "Zyl-Function"), "zylEchoParameters");
    EXPECT_EQ(Header(parts[0], "Zyl-Size"), std::to_string(c.bytes));
    // Later parts carry nothing but Zyl-Part, which the last one ends as "3/3" for a record in
    // three parts.
    EXPECT_EQ(parts[1].headers.size(), 1u);
    EXPECT_EQ(Header(parts.back(), "Zyl-Part"),
              std::to_string(c.messages) + "/" + std::to_string(c.messages));

    // The cap equals the record's size, so a record exactly at the cap must still be accepted. No
    // budget is passed; the assemblies then account in one of their own, read below.
    Assemblies<std::string> assemblies(c.bytes, nullptr);
    Assembly::Result result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      result = assemblies.Add(message.reply, In(parts[i]));
      // Three parts give kMore, kMore, kWhole: only the last one completes the record.
      ASSERT_EQ(result.outcome, i + 1 < parts.size() ? Outcome::kMore : Outcome::kWhole) << i;
    }
    EXPECT_EQ(result.whole.data, message.data);
    // The part number and the size are gone from the headers again, so the receiver cannot tell
    // that the record was ever split.
    EXPECT_EQ(result.whole.headers, message.headers);
    EXPECT_EQ(result.whole.subject, message.subject);
    // Once whole, the record leaves neither an entry nor reserved bytes behind.
    EXPECT_EQ(assemblies.size(), 0u);
    EXPECT_EQ(assemblies.budget().used(), 0u);
  }
  // Headers that leave no room for any of the record cannot go at all.
  OutMessage crowded = Call(kMaxPayload);
  // The added value alone is as long as a whole message. An empty result tells the sender that the
  // record cannot go.
  crowded.headers.emplace_back("Zyl-Caller", std::string(kMaxPayload, 'c'));
  EXPECT_TRUE(SplitIntoParts(crowded, kMaxPayload).empty());
}

// The answer parts a callee may send under the permission template.
TEST(RecordParts, MostPartsMatchesTheSplitOfAnAnswerAtTheCap) {
  for (const std::size_t cap : {std::size_t{3000}, std::size_t{10000}, std::size_t{65536}}) {
    zylruntime::remote::RemoteAnswer answer;
    OutMessage message = zylruntime::remote::AnswerMessage("zyl.zc.reply.h.n.1-t", answer);
    // The answer's own data is replaced by exactly `cap` bytes, the largest record the cap allows,
    // so the split gives the number MostParts has to predict.
    message.data.assign(cap, 'x');
    EXPECT_EQ(SplitIntoParts(message, kMaxPayload).size(),
              zylruntime::remote::MostParts(cap, kMaxPayload))
        << cap;
  }
  // 64 MiB in messages of 1 MiB would be 64 slices if the headers cost nothing. They take room
  // from every part, so it needs 65, and 1 + 100 + 65 is 166.
  EXPECT_EQ(1 + 100 + zylruntime::remote::MostParts(std::size_t{64} << 20U, 1 << 20), 166u);
}

// Parts of a three-part record, changed by each case before they are fed.
TEST(RecordParts, HostilePartsEndTheirAssembly) {
  using Parts = std::vector<OutMessage>;
  // Only overwrites a header that is already there; a name the part does not carry changes
  // nothing.
  const auto set = [](OutMessage& part, const std::string& name, const std::string& value) {
    for (auto& [key, old] : part.headers)
      if (key == name) old = value;
  };
  struct Case {
    const char* name;
    std::function<void(Parts&)> change;
    Outcome ends;  // the outcome that ended the assembly; later parts are strays
  };
  // The record has 2500 bytes in three parts, the cap is 5000. A size of 5001 is refused for the
  // cap alone, 2000 is exceeded by the data, 3000 is still short after the last part, and 2 cannot
  // be shared among three parts that each need at least a byte.
  const Case cases[] = {
      {"a gap", [](Parts& p) { p.erase(p.begin() + 1); }, Outcome::kBroken},
      {"a duplicate", [](Parts& p) { p.insert(p.begin() + 1, p[1]); }, Outcome::kBroken},
      {"part 1 twice", [](Parts& p) { p.insert(p.begin() + 1, p[0]); }, Outcome::kBroken},
      {"another N", [&](Parts& p) { set(p[1], "Zyl-Part", "2/4"); }, Outcome::kBroken},
      {"over the cap", [&](Parts& p) { set(p[0], "Zyl-Size", "5001"); }, Outcome::kOverCap},
      {"more bytes than the size", [&](Parts& p) { set(p[0], "Zyl-Size", "2000"); },
       Outcome::kBroken},
      {"fewer bytes than the size", [&](Parts& p) { set(p[0], "Zyl-Size", "3000"); },
       Outcome::kBroken},
      {"an empty part", [](Parts& p) { p[1].data.clear(); }, Outcome::kBroken},
      {"more parts than bytes", [&](Parts& p) { set(p[0], "Zyl-Size", "2"); }, Outcome::kBroken},
      {"no size", [&](Parts& p) { set(p[0], "Zyl-Size", ""); }, Outcome::kBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts = SplitIntoParts(Call(2500), kMaxPayload);
    ASSERT_EQ(parts.size(), 3u);
    c.change(parts);
    // The budget is twice the cap, so with a single assembly it can never be the reason for a
    // refusal.
    auto budget = std::make_shared<AssemblyBudget>(10000);
    Assemblies<std::string> assemblies(5000, budget);
    std::size_t at = 0;
    Outcome outcome = Outcome::kMore;
    // Feeds parts until one of them ends the assembly; `at` then points past that part.
    while (at < parts.size() && outcome == Outcome::kMore)
      outcome = assemblies.Add("r", In(parts[at++])).outcome;
    EXPECT_EQ(outcome, c.ends);
    // The assembly is gone, so whatever still arrives under its key is a stray and must not begin
    // a new one.
    for (; at < parts.size(); ++at)
      EXPECT_EQ(assemblies.Add("r", In(parts[at])).outcome, Outcome::kStray) << at;
    EXPECT_EQ(assemblies.size(), 0u);
    EXPECT_EQ(budget->used(), 0u);
    // One assembly ended badly, and the strays after it do not add to the count.
    EXPECT_EQ(assemblies.dropped(), 1u);
  }
}

TEST(RecordParts, PartNumbersAreReadStrictly) {
  // A number must have exactly one spelling: no sign, space or leading zero, and a part between 1
  // and N. 18446744073709551616 is 2^64, one more than 64 bits hold, and must not wrap around to a
  // small number.
  for (const char* number : {"", "1", "1/", "/3", "0/3", "4/3", "+1/3", "01/3", "1/03", " 1/3",
                             "1/3 ", "1/x", "-1/3", "1/18446744073709551616", "1//3"}) {
    SCOPED_TRACE(number);
    OutMessage part = SplitIntoParts(Call(2500), kMaxPayload)[0];
    // Relies on the split putting Zyl-Part last in the first part's headers; with another order a
    // different header would be overwritten here.
    part.headers.back().second = number;
    Assemblies<std::string> assemblies(5000, nullptr);
    EXPECT_EQ(assemblies.Add("r", In(part)).outcome, Outcome::kBroken);
    EXPECT_EQ(assemblies.size(), 0u);
  }
  // "02500" and "2500 " would give the right size if read leniently, yet both are refused.
  for (const char* size : {"", "-5", "1e3", "2500 ", "02500", "18446744073709551616"}) {
    SCOPED_TRACE(size);
    OutMessage part = SplitIntoParts(Call(2500), kMaxPayload)[0];
    for (auto& [key, value] : part.headers)
      if (key == "Zyl-Size") value = size;
    Assemblies<std::string> assemblies(5000, nullptr);
    EXPECT_EQ(assemblies.Add("r", In(part)).outcome, Outcome::kBroken);
    EXPECT_EQ(assemblies.budget().used(), 0u);
  }
}

// A callee's and a caller's assemblies draw on one budget of 8000 bytes. It is charged for a
// record's whole size as soon as the first part arrives, and it gets the bytes back when the
// assembly expires or is dropped.
TEST(RecordParts, TheBudgetRefusesTheNewestAndExpiryFreesTheStalled) {
  using Clock = Assemblies<std::string>::Clock;
  auto budget = std::make_shared<AssemblyBudget>(8000);
  Assemblies<std::string> callee(5000, budget);
  Assemblies<std::uint64_t> caller(5000, budget);
  // Returns all the parts of a record, not just its first one.
  const auto first = [](std::size_t bytes) { return SplitIntoParts(Call(bytes), kMaxPayload); };
  const auto now = Clock::now();
  const auto a = first(4500);
  const auto b = first(3600);
  EXPECT_EQ(callee.Add("a", In(a[0]), now + std::chrono::seconds(1)).outcome, Outcome::kMore);
  EXPECT_EQ(caller.Add(7, In(b[0])).outcome, Outcome::kOverBudget);  // 4500 + 3600 > 8000
  // The refused record left no entry, so its second part finds nothing to join.
  EXPECT_EQ(caller.Add(7, In(b[1])).outcome, Outcome::kStray);
  EXPECT_EQ(budget->used(), 4500u);

  // The deadline set above is one second after `now`: at `now` nothing expires, two seconds after
  // it one assembly does. The times are passed in, so the test never sleeps.
  EXPECT_EQ(callee.Expire(now), 0u);
  EXPECT_EQ(callee.Expire(now + std::chrono::seconds(2)), 1u);
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(callee.Add("a", In(a[1])).outcome, Outcome::kStray);
  // Freed, the newest fits; dropping its call frees it again.
  EXPECT_EQ(caller.Add(7, In(b[0])).outcome, Outcome::kMore);
  // Dropped with parts still to come, the assembly must return all 3600 bytes, not only those
  // received.
  caller.Drop(7);
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(caller.size(), 0u);
}

}  // namespace
