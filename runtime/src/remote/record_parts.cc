// Splitting a message into parts and putting the parts back together.
#include "remote/record_parts.h"

#include <algorithm>
#include <charconv>

namespace zylruntime::remote {

namespace {

// Decimal digits only: no sign, no blank, no leading zero, no overflow.
std::optional<std::uint64_t> ReadDecimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value);
  // A number too large for 64 bits fails through status, and trailing text as in "12x" through
  // stop.
  if (status != std::errc() || stop != end) return std::nullopt;
  return value;
}

// What a part's headers may take beyond `message`'s own: Zyl-Part with two
// numbers of up to 20 digits, Zyl-Size with one.
std::size_t PartOverhead(const OutMessage& message) {
  OutMessage headers_only{{}, {}, message.headers, {}};
  // 41 is two 20-digit numbers and the slash. With 8-character names the sum is 53 + 32 = 85
  // bytes, counted for every part although Zyl-Size goes on the first alone.
  const std::size_t part_headers =
      (sizeof(kPartHeader) - 1 + 41 + 4) + (sizeof(kSizeHeader) - 1 + 20 + 4);
  // Never below kPartHeaderRoom, so that with ordinary headers the slices are the ones MostParts
  // counts on.
  return std::max(kPartHeaderRoom, MessageSize(headers_only) + part_headers);
}

}  // namespace

bool FitsInParts(const OutMessage& message, std::size_t max_payload) {
  // Strictly less: an overhead equal to the payload would leave slices of zero bytes, and
  // SplitIntoParts divides by the slice.
  return MessageSize(message) <= max_payload || PartOverhead(message) < max_payload;
}

std::vector<OutMessage> SplitIntoParts(const OutMessage& message, std::size_t max_payload) {
  std::vector<OutMessage> parts;
  if (MessageSize(message) <= max_payload) {
    parts.push_back(message);
    return parts;
  }
  if (!FitsInParts(message, max_payload)) return parts;
  // FitsInParts has made sure that this cannot wrap. With a payload of 5120 and an overhead of
  // 1024 the slice is 4096, so 10000 bytes take 14095 / 4096 = 3 parts of 4096, 4096 and 1808
  // bytes.
  const std::size_t slice = max_payload - PartOverhead(message);
  const std::size_t total = message.data.size();
  const std::size_t count = (total + slice - 1) / slice;
  const std::string count_text = std::to_string(count);
  parts.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    OutMessage part{message.subject,
                    message.reply,
                    {},
                    message.data.substr(index * slice, slice),
                    message.may_wait};
    // The receiver checks and reserves the whole size on the first part, so the total must travel
    // here.
    if (index == 0) {
      part.headers = message.headers;
      part.headers.emplace_back(kSizeHeader, std::to_string(total));
    }
    std::string number = std::to_string(index + 1);
    number.append(1, '/').append(count_text);
    part.headers.emplace_back(kPartHeader, std::move(number));
    parts.push_back(std::move(part));
  }
  return parts;
}

bool PublishRecord(Transport& transport, const OutMessage& message,
                   std::atomic<std::uint64_t>& parts) {
  const std::size_t max_payload = transport.MaxPayload();
  // The usual small message goes out without being copied and leaves the parts counter alone.
  if (MessageSize(message) <= max_payload) return transport.Publish(message);
  const std::vector<OutMessage> split = SplitIntoParts(message, max_payload);
  if (split.empty()) return false;
  for (const OutMessage& part : split) {
    // Parts already sent are not taken back: the receiver keeps an incomplete assembly until it is
    // dropped or expires.
    if (!transport.Publish(part)) return false;
    parts.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

std::size_t MostParts(std::size_t max_record_bytes, std::size_t max_payload) {
  // Without this the subtraction below would wrap; zero says that no part has room for data.
  if (max_payload <= kPartHeaderRoom) return 0;
  const std::size_t slice = max_payload - kPartHeaderRoom;
  return std::max<std::size_t>(1, (max_record_bytes + slice - 1) / slice);
}

std::shared_ptr<AssemblyBudget> AssemblyBudget::For(std::size_t max_record_bytes) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  // Doubling saturates instead of wrapping to a small limit.
  return std::make_shared<AssemblyBudget>(max_record_bytes > most / 2 ? most
                                                                      : 2 * max_record_bytes);
}

bool AssemblyBudget::Reserve(std::size_t bytes) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    // The first test keeps limit_ - bytes from wrapping, and comparing this way avoids overflow in
    // used + bytes. With a limit of 100 and 70 used, 40 is refused because 70 > 60. A failed
    // exchange reloads used, so the test runs again on the fresh value.
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

std::optional<PartNumber> ReadPartNumber(const InMessage& part) {
  const std::optional<std::string_view> text = part.Header(kPartHeader);
  if (!text) return std::nullopt;
  const std::size_t slash = text->find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = ReadDecimal(text->substr(0, slash));
  const auto count = ReadDecimal(text->substr(slash + 1));
  // "3/3" passes; "0/3" and "4/3" do not. "1/2/3" has failed already, since "2/3" is not a
  // decimal.
  if (!index || !count || *index == 0 || *index > *count) return std::nullopt;
  return PartNumber{*index, *count};
}

std::optional<std::size_t> ReadPartSize(const InMessage& part) {
  const std::optional<std::string_view> text = part.Header(kSizeHeader);
  if (!text) return std::nullopt;
  const auto size = ReadDecimal(*text);
  // Matters only where size_t is narrower than 64 bits.
  if (!size || *size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(*size);
}

// The budget is asked last, so no refusal has a reservation to give back. The caller has already
// checked that the part's index is 1. Refusals carry the part's headers, which tell whose call it
// was.
Assembly::Result Assembly::Start(PartNumber number, const InMessage& part, std::size_t cap,
                                 AssemblyBudget& budget, std::optional<Assembly>* started) {
  Result result;
  result.headers = part.headers;
  result.outcome = Outcome::kBroken;
  const std::optional<std::size_t> total = ReadPartSize(part);
  if (!total) {
    result.why = "part 1 has no size";
    return result;
  }
  result.total = *total;
  // Every part carries a byte at least: more parts than bytes is no record.
  if (number.count > *total) {
    result.why = std::to_string(number.count) + " parts for " + std::to_string(*total) + " bytes";
    return result;
  }
  // Checked before anything is allocated, because the size is only what the sender claims.
  if (*total > cap) {
    result.outcome = Outcome::kOverCap;
    return result;
  }
  if (part.data.empty() || part.data.size() > *total) {
    result.why = "part 1 holds " + std::to_string(part.data.size()) + " of " +
                 std::to_string(*total) + " bytes";
    return result;
  }
  // Reserves the full record now, not part by part, so a record once started cannot run out of
  // budget midway.
  if (!budget.Reserve(*total)) {
    result.outcome = Outcome::kOverBudget;
    return result;
  }
  Assembly assembly(part, number.count, *total, budget);
  if (number.count == 1) {
    // Add skips the numbering checks here and only compares sizes: 7 bytes under a Zyl-Size of 10
    // come back as kBroken. The local assembly releases its reservation on return, while the
    // record lives on in the result.
    result = assembly.Add(PartNumber{1, 1}, InMessage{});
    return result;
  }
  result.outcome = Outcome::kMore;
  result.headers.clear();
  // The move takes the reservation along; the emptied local releases nothing.
  started->emplace(std::move(assembly));
  return result;
}

Assembly::Assembly(const InMessage& first, std::uint64_t count, std::size_t total,
                   AssemblyBudget& budget)
    : count_(count), total_(total), budget_(&budget) {
  // Copies, since the first part is only a view and the assembly outlives it.
  message_.subject = std::string(first.subject);
  message_.reply = std::string(first.reply);
  for (const auto& [name, value] : first.headers)
    if (name != kPartHeader && name != kSizeHeader) message_.headers.emplace_back(name, value);
  message_.data.reserve(total);
  message_.data.append(first.data);
}

Assembly::Assembly(Assembly&& other) noexcept
    : message_(std::move(other.message_)),
      count_(other.count_),
      next_(other.next_),
      total_(other.total_),
      budget_(std::exchange(other.budget_, nullptr)) {}

Assembly::~Assembly() {
  // Gives back the full size even if parts are missing or Add has handed the record out: the
  // budget covers assemblies in progress, not finished records.
  if (budget_ != nullptr) budget_->Release(total_);
}

Assembly::Result Assembly::Broken(std::string why) const {
  Result result;
  result.outcome = Outcome::kBroken;
  result.total = total_;
  // Copied, not moved: this only reports, and the owner has yet to destroy the assembly.
  result.headers = message_.headers;
  result.why = std::move(why);
  return result;
}

Assembly::Result Assembly::Add(PartNumber number, const InMessage& part) {
  // The only part of a record in one: Start has appended its data already.
  const bool only = count_ == 1;
  if (!only) {
    if (number.count != count_)
      return Broken("part " + std::to_string(number.index) + "/" + std::to_string(number.count) +
                    " of a record in " + std::to_string(count_));
    // Catches gaps and duplicates alike: after part 2 of 4, next_ is 3, so both another 2 and a 4
    // break the record.
    if (number.index != next_)
      return Broken("part " + std::to_string(number.index) + " came where " +
                    std::to_string(next_) + " was due");
    // The subtraction cannot wrap: Start bounds the first part by total_, and this check bounds
    // each later one.
    if (part.data.empty() || part.data.size() > total_ - message_.data.size())
      return Broken("part " + std::to_string(number.index) + " holds " +
                    std::to_string(part.data.size()) + " bytes, " +
                    std::to_string(total_ - message_.data.size()) + " were left");
    message_.data.append(part.data);
    ++next_;
  }
  if (next_ <= count_ && !only) return Result{Outcome::kMore, {}, total_, {}, {}};
  // Only a shortfall can get here, since excess bytes were refused on arrival.
  if (message_.data.size() != total_)
    return Broken("its " + std::to_string(count_) + " parts hold " +
                  std::to_string(message_.data.size()) + " of " + std::to_string(total_) +
                  " bytes");
  Result result;
  result.outcome = Outcome::kWhole;
  result.total = total_;
  // Empties the assembly, so it must not be used again; the headers leave inside whole, and
  // result.headers stays empty.
  result.whole = std::move(message_);
  return result;
}

}  // namespace zylruntime::remote
