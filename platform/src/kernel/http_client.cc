// The kernel's HTTP client on libcurl, loaded on first use. Each request has
// its own handles and waits in short steps, so that it can be interrupted,
// and follows redirects itself, so that every target passes the scheme guard
// before its request goes out.
#include "oz/http_client.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/curl_library.h"
#include "strings/utf8.h"
#include "strings/vel_unicode_string_access.h"

namespace OZ {

namespace {

using zylplatform::CurlLibrary;
using Clock = std::chrono::steady_clock;

constexpr long kFirstFinalStatus = 200;
constexpr long kFirstRedirect = 300;
constexpr long kFirstHttpError = 400;
constexpr char kSchemes[] = "http,https";
// libcurl reads 16 KiB at a time unless told otherwise: a large body arrives
// in far fewer reads and callbacks this way.
constexpr long kReceiveBufferBytes = 512 * 1024;
// The longest wait for the network before the interruption is asked again.
constexpr int kPollMilliseconds = 100;

// The body cap from the environment, or the default when it holds none.
std::size_t MaxBodyFromEnvironment() {
  // Hosts set their environment before they start making requests.
  const char* text = std::getenv(HttpClient::kMaxBodyVariable);  // NOLINT(concurrency-mt-unsafe)
  if (!text) return HttpClient::kDefaultMaxBodyBytes;
  const std::string_view digits(text);
  std::size_t bytes = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
  if (error == std::errc() && end == digits.data() + digits.size() && bytes > 0) return bytes;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    std::fprintf(stderr, "%s=\"%s\" is not a positive number of bytes; the cap stays %zu\n",
                 HttpClient::kMaxBodyVariable, text, HttpClient::kDefaultMaxBodyBytes);
  }
  return HttpClient::kDefaultMaxBodyBytes;
}

// One GET and its redirects: the handles, reused from one target to the
// next, and the body as libcurl's callbacks deliver it.
class Request {
 public:
  Request(const CurlLibrary& curl, std::size_t max_body, const HttpClient::Interrupted& interrupted)
      : curl_(curl),
        max_body_(max_body),
        interrupted_(interrupted),
        easy_(curl.easy_init()),
        multi_(curl.multi_init()),
        url_(curl.url()) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    // The easy handle reads the URL handle until it is gone itself.
    if (easy_) curl_.easy_cleanup(easy_);
    if (multi_) curl_.multi_cleanup(multi_);
    if (url_) curl_.url_cleanup(url_);
  }

  // CURLE_OK once every option holds. Without the scheme limits libcurl
  // would fetch anything it can: they are libcurl's own guard behind ours.
  int Open() {
    if (!easy_ || !multi_ || !url_) return CURLE_OUT_OF_MEMORY;
    for (const CURLoption option : {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR}) {
      if (const CURLcode set = curl_.easy_setopt(easy_, option, kSchemes); set != CURLE_OK) {
        return set;
      }
    }
    curl_.easy_setopt(easy_, CURLOPT_CURLU, url_);
    curl_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(easy_, CURLOPT_USERAGENT, HttpClient::kUserAgent);
    curl_.easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl decodes
    curl_.easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_.easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_));
    curl_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Request::Receive);
    curl_.easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_.easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_.easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Request::Progress);
    curl_.easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    return CURLE_OK;
  }

  // Fetches `target` once it has passed the scheme guard, its body replacing
  // any earlier one; the time left runs to `deadline`.
  int Fetch(const std::string& target, std::optional<Clock::time_point> deadline) {
    if (const int guard = Guard(target); guard != CURLE_OK) return guard;
    long timeout = 0;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return CURLE_OPERATION_TIMEDOUT;
      timeout = static_cast<long>(left.count());
    }
    curl_.easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeout);
    body_.clear();
    if (curl_.multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    const int result = Run();
    curl_.multi_remove_handle(multi_, easy_);
    if (out_of_memory_) return CURLE_OUT_OF_MEMORY;
    if (too_large_) return CURLE_FILESIZE_EXCEEDED;
    if (stopped_) return CURLE_ABORTED_BY_CALLBACK;
    // Our guard has passed the target, so libcurl's refusal here is of the
    // reply: an HTTP/0.9 one.
    if (result == CURLE_UNSUPPORTED_PROTOCOL) return CURLE_WEIRD_SERVER_REPLY;
    // Our own refusals to take bytes are told apart above: a write error
    // left is a decoder's (a brotli body cut short, for one).
    if (result == CURLE_WRITE_ERROR) return CURLE_BAD_CONTENT_ENCODING;
    return result;
  }

  long Status() const {
    long status = 0;
    curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Where the last reply sends the request next, or null.
  const char* RedirectTarget() const {
    const char* target = nullptr;
    curl_.easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target);
    return target;
  }

  std::string TakeBody() { return std::move(body_); }

 private:
  // CURLE_OK when `target` is an http or https URL, read exactly as libcurl
  // then reads it: the URL handle it fetches is the one checked here.
  int Guard(const std::string& target) {
    const CURLUcode parsed = curl_.url_set(url_, CURLUPART_URL, target.c_str(),
                                           CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (parsed == CURLUE_OUT_OF_MEMORY) return CURLE_OUT_OF_MEMORY;
    if (parsed != CURLUE_OK) return CURLE_URL_MALFORMAT;
    char* scheme = nullptr;
    if (curl_.url_get(url_, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return CURLE_URL_MALFORMAT;
    const bool allowed = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
    curl_.free(scheme);
    return allowed ? CURLE_OK : CURLE_UNSUPPORTED_PROTOCOL;
  }

  // Drives the transfer to its end, asking about interruption between waits.
  int Run() {
    for (int running = 1;;) {
      const CURLMcode performed = curl_.multi_perform(multi_, &running);
      if (performed != CURLM_OK) return MultiError(performed);
      if (running == 0) break;
      if (interrupted_ && interrupted_()) {
        stopped_ = true;
        return CURLE_ABORTED_BY_CALLBACK;
      }
      const CURLMcode polled = curl_.multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
      if (polled != CURLM_OK) return MultiError(polled);
    }
    int left = 0;
    for (const CURLMsg* message; (message = curl_.multi_info_read(multi_, &left));) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_FAILED_INIT;
  }

  static int MultiError(CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }

  // Decoded bytes, counted against the cap before they are kept. An
  // exception must not cross libcurl's C frames: a failed allocation stops
  // the transfer and is reported after it.
  static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* user) {
    Request& request = *static_cast<Request*>(user);
    std::string& body = request.body_;
    const std::size_t bytes = size * count;
    if (bytes > request.max_body_ - body.size()) {
      request.too_large_ = true;
      return 0;
    }
    try {
      if (body.capacity() - body.size() < bytes) request.Grow(bytes);
      body.append(data, bytes);
    } catch (const std::bad_alloc&) {
      request.out_of_memory_ = true;
      return 0;
    }
    return bytes;
  }

  // Room for `bytes` more: the announced length at first, so that a body of
  // known length is received without regrowing, then twice as much, never
  // more than the cap.
  void Grow(std::size_t bytes) {
    std::size_t wanted = std::max(body_.size() + bytes, 2 * body_.capacity());
    if (body_.empty()) {
      curl_off_t announced = -1;
      curl_.easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) wanted = std::max(wanted, static_cast<std::size_t>(announced));
    }
    body_.reserve(std::min(wanted, max_body_));
    AskForHugePages(body_);
  }

  // A large body faults in its memory page by page, and on a virtual machine
  // each fault costs more than copying the page: huge pages take 512 at once.
  static void AskForHugePages(std::string& buffer) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + buffer.capacity()) & ~(kHugePage - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }

  // Bytes on the wire, counted against the cap too: a compressed stream may
  // go on for ever while decoding to nothing.
  static int Progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    Request& request = *static_cast<Request*>(user);
    if (received < 0 || static_cast<std::size_t>(received) <= request.max_body_) return 0;
    request.too_large_ = true;
    return 1;
  }

  const CurlLibrary& curl_;
  const std::size_t max_body_;
  const HttpClient::Interrupted& interrupted_;
  CURL* const easy_;
  CURLM* const multi_;
  CURLU* const url_;
  std::string body_;
  bool too_large_ = false;
  bool out_of_memory_ = false;
  bool stopped_ = false;
};

}  // namespace

HttpClient::HttpClient() : max_body_bytes_(MaxBodyFromEnvironment()) {}

int HttpClient::Get(const VelUnicodeString& url, VelUnicodeString& response, int timeout,
                    const Interrupted& interrupted) {
  return CodeOf(Fetch(url, response, timeout, interrupted));
}

int HttpClient::Fetch(const VelUnicodeString& url, VelUnicodeString& response, int timeout,
                      const Interrupted& interrupted) const {
  // libcurl reads the URL up to its first NUL: refuse rather than fetch a
  // different URL than the one given.
  if (url.Utf8().find('\0') != std::string::npos) return CURLE_URL_MALFORMAT;
  const CurlLibrary* curl = zylplatform::Curl();
  if (!curl) return CURLE_FAILED_INIT;
  Request request(*curl, max_body_bytes_, interrupted);
  if (const int opened = request.Open(); opened != CURLE_OK) return opened;
  std::optional<Clock::time_point> deadline;
  if (timeout > 0) deadline = Clock::now() + std::chrono::milliseconds(timeout);
  std::string target = url.Utf8();
  for (int redirects = 0;; ++redirects) {
    if (const int fetched = request.Fetch(target, deadline); fetched != CURLE_OK) return fetched;
    const long status = request.Status();
    // A 1xx reply is never the answer to a GET that asked for no upgrade.
    if (status < kFirstFinalStatus) return CURLE_WEIRD_SERVER_REPLY;
    if (status >= kFirstHttpError) return CURLE_HTTP_RETURNED_ERROR;
    const char* next = status >= kFirstRedirect ? request.RedirectTarget() : nullptr;
    if (!next) break;
    if (redirects == kMaxRedirects) return CURLE_TOO_MANY_REDIRECTS;
    target = next;
  }
  // The response is text: a body that is not UTF-8 is refused, never
  // answered with its invalid bytes replaced. Checked, it is adopted as it is.
  std::string body = request.TakeBody();
  if (!zylplatform::utf8::IsValid(body)) return CURLE_BAD_CONTENT_ENCODING;
  response = VelUnicodeStringAccess::AdoptValidUtf8(std::move(body));
  return CURLE_OK;
}

}  // namespace OZ
