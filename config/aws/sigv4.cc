/*
 * Signs an HTTP request with AWS Signature Version 4. SignRequest adds the headers to be signed,
 * canonicalize reduces the request to one fixed text, and the hash of that text goes into a string
 * signed with a key derived from the secret by chained HMACs. The result is appended as the
 * Authorization header. Hashing goes through gCrypto, so both entry points call loadCrypto before
 * anything else.
 */
#include "config/aws/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "config/aws/shared_library.h"

namespace bc::paramstore {
namespace {

// Stands both at the head of the signed string and in the Authorization header, and the two must
// agree.
constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr char kHexDigits[] = "0123456789abcdef";

using Digest = std::array<unsigned char, 32>;

std::string hex(const unsigned char* bytes, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// The OpenSSL functions signing calls. libcrypto is opened on the first
// signature instead of being linked: linked statically, HMAC and EVP bring
// the whole provider machinery (every algorithm, encoder and error table,
// 2 MB of code and 16,000 relocations) into the start-up of every run, and
// linked dynamically the library's loading alone took longer than a short
// run. The identifiers' MD5 uses the small low-level functions, linked.
struct CryptoApi {
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_Digest) digest;
  decltype(&HMAC) hmac;
};

static_assert(OPENSSL_VERSION_MAJOR == 3,
              "the soname below is that of OpenSSL 3's libcrypto");

// Set once the library is loaded; never unloaded.
const CryptoApi* gCrypto = nullptr;

Error loadCrypto() {
  static std::once_flag once;
  static std::string failure;
  // Concurrent first callers wait here for the one load. Its outcome is kept either way, so a
  // failed load is not tried again and later calls repeat the same message.
  std::call_once(once, [] {
    void* library =
        detail::OpenSharedLibrary("libcrypto.so.3", "libcrypto", failure);
    if (library == nullptr) return;
    static CryptoApi api{};
    if (!detail::ResolveFunction(library, "EVP_sha256", api.sha256) ||
        !detail::ResolveFunction(library, "EVP_Digest", api.digest) ||
        !detail::ResolveFunction(library, "HMAC", api.hmac)) {
      failure = "cannot load libcrypto: a function is missing";
      return;
    }
    // Set last, so a non-null gCrypto means all three functions were found.
    gCrypto = &api;
  });
  return gCrypto != nullptr ? Error() : Error(failure);
}

// Both need loadCrypto() to have succeeded.
Digest hmac(std::string_view key, std::string_view data) {
  // SHA-256 fills exactly the 32 bytes a Digest holds, so the reported size is not looked at.
  Digest out{};
  unsigned int size = 0;
  gCrypto->hmac(gCrypto->sha256(), key.data(), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(data.data()),
                data.size(), out.data(), &size);
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  gCrypto->digest(bytes.data(), bytes.size(), out, &size, gCrypto->sha256(),
                  nullptr);
  return hex(out, size);
}

// Borrows the digest's raw bytes, so the Digest must outlive the view. This is how one HMAC's
// output becomes the next one's key.
std::string_view view(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Takes an unsigned char because isalnum is undefined for negative values other than EOF.
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// RFC 3986 encoding as SigV4 wants it: everything but the unreserved
// characters, upper-case hex digits.
std::string uriEncode(std::string_view s) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  for (const char byte : s) {
    const auto c = static_cast<unsigned char>(byte);
    if (unreserved(c)) {
      out.push_back(byte);
    } else {
      out.push_back('%');
      // High half first: "/" is 0x2F and becomes "%2F".
      out.push_back(kUpper[c >> 4]);
      out.push_back(kUpper[c & 0x0F]);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string uriDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as it is, so "100%" decodes to itself and
    // canonicalQuery then encodes it as "100%25". A "+" is not taken for a space either and ends
    // up as "%2B".
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
        hexValue(s[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Every service but S3 signs the path encoded once more, after dropping
// empty and "." segments and applying "..": "/a%20b" signs as "/a%2520b".
std::string canonicalPath(std::string_view path) {
  std::vector<std::string_view> segments;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Without a further slash the segment was the whole rest, and emptying it ends the loop.
    rest.remove_prefix(slash == std::string_view::npos ? rest.size()
                                                       : slash + 1);
    if (segment.empty() || segment == ".") continue;
    // A ".." at the root has nothing to remove and is dropped: "/../a" gives "/a", and
    // "/a/./b/../c/" gives "/a/c/".
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else {
      segments.push_back(segment);
    }
  }
  std::string out = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += uriEncode(segments[i]);
  }
  // A trailing slash is kept, but only after a segment, since the root would otherwise become
  // "//".
  if (!segments.empty() && path.ends_with('/')) out.push_back('/');
  return out;
}

// The query's pairs decoded, encoded again in the one canonical way, and
// sorted by name, then by value.
std::string canonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view rest = query; !rest.empty();) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // Decoding first makes "%7E" and "~" come out alike, and keeps an escaped "%" from being
    // encoded twice. A name without "=" gets an empty value, so "a" is signed as "a=".
    pairs.emplace_back(uriEncode(uriDecode(pair.substr(0, eq))),
                       eq == std::string_view::npos
                           ? ""
                           : uriEncode(uriDecode(pair.substr(eq + 1))));
  }
  // Pairs compare by name, then value, in their encoded form: "b=2&a=1&b=1" becomes "a=1&b=1&b=2".
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

// Header values lose their outer white space, and each inner run of white
// space becomes one space.
std::string canonicalValue(std::string_view value) {
  std::string out;
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
        c == '\f') {
      // The space is only noted here and written before the next visible character, so leading and
      // trailing runs vanish: "  a   b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// The header list is kept apart from the text because the Authorization header has to repeat it
// exactly.
struct Canonical {
  std::string request;
  std::string signedHeaders;
};

Result<Canonical> canonicalize(const HttpRequest& request) {
  auto [url, err] = ParseUrl(request.url);
  if (err) return {{}, err};
  // Names lower-cased and sorted; repeated names join their values with ",".
  std::map<std::string, std::string> headers;
  for (const auto& header : request.headers) {
    std::string name = header.name;
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = canonicalValue(header.value);
    // emplace leaves an existing entry alone, so values join in the order the request gives them:
    // "X: a" and "x: b" become "x:a,b".
    auto [it, added] = headers.emplace(name, value);
    if (!added) it->second += "," + value;
  }
  Canonical out;
  out.request = request.method + "\n" + canonicalPath(url.path) + "\n" +
                canonicalQuery(url.query) + "\n";
  for (const auto& [name, value] : headers) {
    out.request += name + ":" + value + "\n";
    if (!out.signedHeaders.empty()) out.signedHeaders.push_back(';');
    out.signedHeaders += name;
  }
  // Each header line already ends in a line break, so this one makes the blank line that closes
  // the header block. The body's hash is present even when the body is empty.
  out.request += "\n" + out.signedHeaders + "\n" + sha256Hex(request.body);
  return {std::move(out), Error()};
}

std::string amzDate(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  // The time is in UTC, as the "Z" in the text says. The first eight characters are the day, which
  // SignRequest cuts out for the scope.
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

namespace detail {

// Works on the headers as given and adds none, so Host and X-Amz-Date appear only if the caller
// set them. The text is empty on an error.
Result<std::string> CanonicalRequest(const HttpRequest& request) {
  if (Error err = loadCrypto()) return {std::string(), err};
  auto [canonical, err] = canonicalize(request);
  return {std::move(canonical.request), err};
}

}  // namespace detail

// Expects a request that is not signed yet, because X-Amz-Date, the token and Authorization are
// appended, not replaced. The URL, body and other headers must not change afterwards, or the
// signature no longer matches.
Error SignRequest(HttpRequest& request, const Credentials& credentials,
                  SigningScope scope,
                  std::chrono::system_clock::time_point now) {
  if (Error err = loadCrypto()) return err;
  auto [url, err] = ParseUrl(request.url);
  if (err) return err;
  // A Host header the caller set, in any letter case, is kept and signed.
  if (!FindHeader(request.headers, "host"))
    request.headers.push_back({"Host", HostHeader(url)});
  // The header and the scope's day come from this one text, so they cannot disagree around
  // midnight.
  const std::string date = amzDate(now);
  const std::string day = date.substr(0, 8);
  request.headers.push_back({"X-Amz-Date", date});
  if (!credentials.SessionToken.empty()) {
    request.headers.push_back(
        {"X-Amz-Security-Token", credentials.SessionToken});
  }
  // Runs after the headers above are in place so that the signature covers them; Authorization,
  // which carries the signature, can only follow.
  auto [canonical, canonErr] = canonicalize(request);
  if (canonErr) return canonErr;

  const std::string credentialScope = day + "/" + std::string(scope.region) +
                                      "/" + std::string(scope.service) +
                                      "/aws4_request";
  const std::string stringToSign = std::string(kAlgorithm) + "\n" + date +
                                   "\n" + credentialScope + "\n" +
                                   sha256Hex(canonical.request);
  // Each step is keyed by the raw bytes of the one before, not their hex form, which binds the
  // final key to one day, region and service. The order must be that of credentialScope.
  const Digest dateKey = hmac("AWS4" + credentials.SecretAccessKey, day);
  const Digest regionKey = hmac(view(dateKey), scope.region);
  const Digest serviceKey = hmac(view(regionKey), scope.service);
  const Digest signingKey = hmac(view(serviceKey), "aws4_request");
  const Digest signature = hmac(view(signingKey), stringToSign);

  request.headers.push_back(
      {"Authorization",
       std::string(kAlgorithm) + " Credential=" + credentials.AccessKeyId +
           "/" + credentialScope +
           ", SignedHeaders=" + canonical.signedHeaders +
           ", Signature=" + hex(signature.data(), signature.size())});
  return Error();
}

}  // namespace bc::paramstore
