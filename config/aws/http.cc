#include "config/aws/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "config/aws/shared_library.h"

namespace bc::paramstore {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The functions of libcurl this client calls. libcurl is opened on the first
// request instead of being linked: it brings some thirty libraries (TLS,
// SSH, LDAP, Kerberos, ...) whose loading took longer than a whole run over
// a short input, and most runs never reach the Parameter Store.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
};

// Set once the library is loaded and set up; never unloaded.
const CurlApi* gCurl = nullptr;

// Opens libcurl and runs its global set-up, which is not thread-safe, once
// for the process.
Error loadCurl() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    // The soname of the libcurl the build was compiled against.
    void* library =
        detail::OpenSharedLibrary("libcurl.so.4", "libcurl", failure);
    if (library == nullptr) return;
    static CurlApi api{};
    const auto get = [library](const char* name, auto& fn) {
      return detail::ResolveFunction(library, name, fn);
    };
    const bool ok =
        get("curl_global_init", api.global_init) &&
        get("curl_easy_init", api.easy_init) &&
        get("curl_easy_cleanup", api.easy_cleanup) &&
        get("curl_easy_setopt", api.easy_setopt) &&
        get("curl_easy_perform", api.easy_perform) &&
        get("curl_easy_getinfo", api.easy_getinfo) &&
        get("curl_easy_strerror", api.easy_strerror) &&
        get("curl_slist_append", api.slist_append) &&
        get("curl_slist_free_all", api.slist_free_all) &&
        get("curl_url", api.url) && get("curl_url_cleanup", api.url_cleanup) &&
        get("curl_url_get", api.url_get) && get("curl_url_set", api.url_set) &&
        get("curl_url_strerror", api.url_strerror) &&
        get("curl_free", api.free);
    if (!ok) {
      failure = "cannot load libcurl: a function is missing";
      return;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "cannot set up libcurl";
      return;
    }
    gCurl = &api;
  });
  return gCurl != nullptr ? Error() : Error(failure);
}

struct CurlDeleter {
  void operator()(CURL* h) const { gCurl->easy_cleanup(h); }
  void operator()(curl_slist* l) const { gCurl->slist_free_all(l); }
  void operator()(CURLU* u) const { gCurl->url_cleanup(u); }
};

// curl_slist_append returns the head of the list, or null and leaves the
// list as it was.
bool appendHeader(std::unique_ptr<curl_slist, CurlDeleter>& list,
                  const std::string& line) {
  curl_slist* head = gCurl->slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  (void)list.release();
  list.reset(head);
  return true;
}

// What the callbacks fill, with the limits they keep.
struct Sink {
  HttpResponse* response;
  size_t maxBody;
  size_t headerBytes = 0;
  bool bodyTooLarge = false;
  bool headersTooLarge = false;
};

// Returning fewer bytes than given makes curl end the exchange.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n > sink->maxBody - sink->response->body.size()) {
    sink->bodyTooLarge = true;
    return 0;
  }
  sink->response->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  auto* headers = &sink->response->headers;
  std::string_view line(data, size * count);
  sink->headerBytes += line.size();
  if (sink->headerBytes > kMaxHeaderBytes) {
    sink->headersTooLarge = true;
    return 0;
  }
  // A status line starts a new response (after a 100 Continue or a
  // redirect); keep the headers of the last one only.
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->push_back({std::string(trim(line.substr(0, colon))),
                        std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

// Failures that no second try can mend: the peer's certificate, our own
// certificate settings, the URL itself.
bool permanentFailure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return true;
    default:
      return false;
  }
}

class CurlHttpClient : public HttpClient {
 public:
  Result<HttpResponse> Send(const HttpRequest& request) override {
    if (auto err = loadCurl()) return {{}, std::move(err)};
    HttpResponse permanent;
    permanent.retryable = false;
    auto [url, urlErr] = ParseUrl(request.url);
    if (urlErr) return {permanent, urlErr};
    std::unique_ptr<CURL, CurlDeleter> handle(gCurl->easy_init());
    if (!handle) return {{}, Error("cannot start an http request")};
    CURL* h = handle.get();

    std::unique_ptr<curl_slist, CurlDeleter> headerList;
    for (const auto& header : request.headers) {
      if (!appendHeader(headerList, header.name + ": " + header.value)) {
        return {{}, Error("out of memory")};
      }
    }
    // Without this, curl waits for "100 Continue" before sending a body
    // over one kilobyte, a round trip that AWS endpoints never need.
    if (!appendHeader(headerList, "Expect:"))
      return {{}, Error("out of memory")};

    HttpResponse response;
    Sink sink{&response, request.maxBodySize};
    char errorText[CURL_ERROR_SIZE] = {0};
    gCurl->easy_setopt(h, CURLOPT_URL, request.url.c_str());
    gCurl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    gCurl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    gCurl->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    gCurl->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caBundle.empty())
      gCurl->easy_setopt(h, CURLOPT_CAINFO, request.caBundle.c_str());
    gCurl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    gCurl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.connectTimeout.count()));
    gCurl->easy_setopt(h, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(request.totalTimeout.count()));
    // A proxy never sees traffic to this machine or to a metadata address.
    if (!request.allowProxy || IsLoopbackHost(url.host))
      gCurl->easy_setopt(h, CURLOPT_NOPROXY, "*");
    gCurl->easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    gCurl->easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    gCurl->easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    gCurl->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    gCurl->easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    gCurl->easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    if (request.method == "POST") {
      gCurl->easy_setopt(h, CURLOPT_POST, 1L);
      gCurl->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      gCurl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "PUT") {
      // A PUT with a body given in memory, like a POST but named PUT.
      gCurl->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      gCurl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
      gCurl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (request.method != "GET") {
      return {permanent, Error("unsupported http method " + request.method)};
    }

    const CURLcode code = gCurl->easy_perform(h);
    if (sink.bodyTooLarge || sink.headersTooLarge) {
      // The same server would send the same again.
      return {permanent,
              Error(sink.bodyTooLarge
                        ? "the answer is larger than " +
                              std::to_string(request.maxBodySize) + " bytes"
                        : "the answer's headers are larger than " +
                              std::to_string(kMaxHeaderBytes) + " bytes")};
    }
    if (code != CURLE_OK) {
      HttpResponse failed;
      failed.retryable = !permanentFailure(code);
      // curl's text may quote what the server sent.
      return {
          std::move(failed),
          Error(CleanServerText(
              errorText[0] != 0 ? std::string(errorText)
                                : std::string(gCurl->easy_strerror(code))))};
    }
    gCurl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return {std::move(response), Error()};
  }
};

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (gCurl->url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr)
    return {};
  std::string out(text);
  gCurl->free(text);
  return out;
}

}  // namespace

std::optional<std::string_view> FindHeader(
    const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equalsNoCase(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::shared_ptr<HttpClient> NewCurlHttpClient() {
  return std::make_shared<CurlHttpClient>();
}

Result<Url> ParseUrl(std::string_view text) {
  if (auto err = loadCurl()) return {{}, std::move(err)};
  std::unique_ptr<CURLU, CurlDeleter> u(gCurl->url());
  if (!u) return {{}, Error("out of memory")};
  const std::string copy(text);
  const CURLUcode rc =
      gCurl->url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_DISALLOW_USER);
  // A password in the URL must not reach a message.
  const std::string shown = RedactUrl(copy);
  if (rc != CURLUE_OK) {
    return {{},
            Error("invalid url \"" + shown + "\": " + gCurl->url_strerror(rc))};
  }
  Url url;
  url.scheme = urlPart(u.get(), CURLUPART_SCHEME);
  if (url.scheme != "http" && url.scheme != "https") {
    return {{},
            Error("invalid url \"" + shown +
                  "\": the scheme must be http or https")};
  }
  url.host = urlPart(u.get(), CURLUPART_HOST);
  url.port = urlPart(u.get(), CURLUPART_PORT);
  url.path = urlPart(u.get(), CURLUPART_PATH);
  // push_back, not = "/": GCC 12 warns falsely (-Wrestrict) on the assignment.
  if (url.path.empty()) url.path.push_back('/');
  url.query = urlPart(u.get(), CURLUPART_QUERY);
  if (url.host.empty())
    return {{}, Error("invalid url \"" + shown + "\": no host")};
  return {std::move(url), Error()};
}

std::string HostHeader(const Url& url) {
  const bool defaultPort = url.port.empty() ||
                           (url.scheme == "https" && url.port == "443") ||
                           (url.scheme == "http" && url.port == "80");
  return defaultPort ? url.host : url.host + ":" + url.port;
}

bool IsLoopbackHost(std::string_view host) {
  if (equalsNoCase(host, "localhost") || host == "[::1]" || host == "::1")
    return true;
  // 127.0.0.0/8 in dotted-quad form: four numbers of at most three digits.
  if (!host.starts_with("127.")) return false;
  int dots = 0, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9' && ++digits <= 3) {
      continue;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

std::string CleanServerText(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 3);
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length of a well-formed UTF-8 sequence starting here; 0 if none.
    size_t width = 0;
    if (b < 0x80) {
      width = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
    }
    if (width > 1) {
      if (i + width > text.size()) {
        width = 0;
      } else {
        for (size_t k = 1; k < width; ++k) {
          if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            width = 0;
        }
        const auto b1 = width > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) ||
            (b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F))
          width = 0;
      }
    }
    const bool control = (width == 1 && (b < 0x20 || b == 0x7F)) ||
                         (width == 2 && b == 0xC2 &&
                          static_cast<unsigned char>(text[i + 1]) < 0xA0);
    const size_t taken = width == 0 ? 1 : width;
    const size_t added = (width == 0 || control) ? 1 : width;
    if (out.size() + added > limit) {
      out.append("...");
      return out;
    }
    if (width == 0 || control) {
      out.push_back('?');
    } else {
      out.append(text.substr(i, width));
    }
    i += taken;
  }
  return out;
}

std::string RedactUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  std::string out(url.substr(0, start));
  out.append("****").append(url.substr(at));
  return out;
}

}  // namespace bc::paramstore
