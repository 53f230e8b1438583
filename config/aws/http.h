// A small HTTP client for the Parameter Store client, behind our own types so
// that libcurl stays inside http.cc and tests can put a fake in its place.
//
// One request at a time, blocking. TLS peers are always verified. A client
// object is used from one thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace bc::paramstore {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "PUT" or "POST"
  std::string url;             // http:// or https:// only
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds totalTimeout{20000};  // the whole exchange
  // Metadata addresses are link-local and must never go through a proxy.
  bool allowProxy = true;
  std::string caBundle;  // a CA file in place of the system's; empty: system
  // A longer body ends the exchange with an error that is not retried: a
  // server must not be able to make start-up take all memory.
  size_t maxBodySize = size_t{4} << 20;
};

// Headers of one response beyond this many bytes in all end the exchange.
inline constexpr size_t kMaxHeaderBytes = size_t{64} << 10;

// The value of the first header of that name, compared without case.
std::optional<std::string_view> FindHeader(
    const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response only
  std::string body;
  // Read after a failed exchange: whether trying again may help. A refused
  // certificate or a malformed URL fails the same way every time.
  bool retryable = true;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any response the server gave, whatever its status. An error means the
  // exchange itself failed (no connection, a timeout, a broken answer); its
  // text is the transport's own, and the value's `retryable` says whether
  // another try may succeed.
  virtual Result<HttpResponse> Send(const HttpRequest& request) = 0;
};

// The libcurl client.
std::shared_ptr<HttpClient> NewCurlHttpClient();

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // an IPv6 address keeps its brackets
  std::string port;    // empty when the URL names none
  std::string path;    // as written, still escaped; "/" when empty
  std::string query;   // without "?"; empty when none
};

// Splits an absolute http or https URL into its parts.
Result<Url> ParseUrl(std::string_view text);

// The Host header for the URL: the host, and the port unless it is the
// scheme's own.
std::string HostHeader(const Url& url);

// Whether the host is this machine: localhost, 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view host);

// Text a server sent, made fit for an error message: each control character
// (C0, DEL, C1) and each byte that is not valid UTF-8 becomes "?", so that
// no escape sequence reaches a terminal and no line break forges a line of
// a log, and a text longer than `limit` bytes is cut at a character
// boundary and ends in "...".
std::string CleanServerText(std::string_view text, size_t limit = 512);

// The URL with any user-info (a user name, a password, a token before "@")
// replaced by "****", for quoting a URL in a message.
std::string RedactUrl(std::string_view url);

}  // namespace bc::paramstore
