/*
 * Finds the credentials, the region and the attempt limit an AWS client runs with, and masks
 * secrets in text. Credentials are sought in a fixed order: environment variables, the selected
 * shared profile, the container endpoint, then instance metadata; whichever source supplies them,
 * they pass hasControl before they are returned. Nothing is cached: each resolver reads the
 * environment it is given and, when that does not settle the matter, loads and merges both shared
 * files again. Failures travel as the Error half of a Result, and the value beside one is only a
 * placeholder.
 */
#include "config/aws/credentials.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace bc::paramstore {
namespace {

using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

constexpr std::string_view kWhitespace = " \t\r\n";

// The result is a view into the argument, so it lives no longer than the text behind it. For " a
// b\t" first is 1 and last is 3, which gives the three characters "a b".
std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kWhitespace);
  return s.substr(first, last - first + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for a negative value other than
  // EOF, which a plain char of 0x80 or above can be.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The profile name a section header stands for, or empty when the section
// is no profile. In the config file profiles are "[profile NAME]", with
// "[default]" as the one exception; other sections there ("[sso-session x]",
// "[services x]") are not profiles. In the credentials file every section is
// a profile, named as written.
std::string profileOfSection(std::string_view header, bool configFile) {
  header = trim(header);
  if (!configFile) return std::string(header);
  if (header == "default") return "default";
  // The size test comes first so that header[7] exists. "profile dev" gives "dev", while "profile"
  // alone and "profiles x" are no profiles. "[profile default]" gives "default" as well, so it
  // shares one section with "[default]".
  if (header.starts_with("profile") && header.size() > 7 &&
      (header[7] == ' ' || header[7] == '\t')) {
    return std::string(trim(header.substr(7)));
  }
  return {};
}

// The shared files' INI dialect: "[section]" headers, "key = value" lines,
// whole-line comments starting with "#" or ";", and indented lines that hold
// the sub-settings of a key with an empty value (skipped here).
IniFile parseIni(std::string_view text, bool configFile) {
  IniFile file;
  // The section that key lines go to; null while the lines belong to no profile, which makes the
  // loop drop them.
  Section* current = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // Without the npos case, end + 1 would wrap round to 0 on a last line that has no newline, and
    // the loop would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A header without "]" gets an empty name just like a non-profile section, so the keys under
      // it are dropped instead of landing in the section before.
      const std::string name =
          close == std::string_view::npos
              ? ""
              : profileOfSection(line.substr(1, close - 1), configFile);
      // A header that occurs twice finds the same map entry again: its keys are added to the
      // earlier ones, and a repeated key takes the later value.
      current = name.empty() ? nullptr : &file[name];
      continue;
    }
    // The indentation test needs the untrimmed line. raw is not empty here, because its trimmed
    // form was not.
    if (current == nullptr || raw.front() == ' ' || raw.front() == '\t')
      continue;
    // Only the first "=" splits the line, so a value may hold more of them: "aws_session_token =
    // ab==" gives "ab==". Keys are lower-cased for the lookups, values keep their case.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    (*current)[lower(trim(line.substr(0, eq)))] =
        std::string(trim(line.substr(eq + 1)));
  }
  return file;
}

std::string expandHome(const Environment& env, std::string path) {
  // With HOME=/home/u, "~/x" becomes "/home/u/x". The form "~name/x" is left as it is, and so is
  // every path when HOME is empty.
  if (path == "~" || path.starts_with("~/")) {
    const std::string home = GetEnv(env, "HOME");
    if (!home.empty()) path = home + path.substr(1);
  }
  return path;
}

// The file's text; empty when it is missing or unreadable, as AWS tools
// treat a shared file they cannot open. A file larger than `limit` is an
// error: a path such as /dev/zero would otherwise be read without end.
Result<std::string> readFileText(const std::string& path, size_t limit) {
  // sharedFilePath gives an empty path when it has neither the variable nor HOME; that counts as a
  // missing file.
  if (path.empty()) return {{}, Error()};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, Error()};
  std::string text;
  char buffer[16384];
  // The last, short block makes read fail though it delivered bytes, hence the gcount test. A file
  // of 20000 bytes arrives as 16384, then 3616 with a failed read, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each block, so the text outgrows the limit by at most one buffer before the
    // file is refused.
    if (text.size() > limit) {
      return {{},
              Error("file " + path + " is larger than " +
                    std::to_string(limit) + " bytes")};
    }
  }
  return {std::move(text), Error()};
}

// Whether the text holds a control byte; such a byte in a credential would
// end up inside a header of the signed request.
bool hasControl(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or above would be negative without this cast and would
    // count as a control byte; UTF-8 text is meant to pass.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

std::string sharedFilePath(const Environment& env, std::string_view variable,
                           std::string_view defaultName) {
  // A path from the variable wins over the default under HOME. Only the name is worked out here;
  // whether the file exists shows when it is read.
  std::string path = GetEnv(env, variable);
  if (path.empty()) {
    const std::string home = GetEnv(env, "HOME");
    if (home.empty()) return {};
    path = home + "/.aws/" + std::string(defaultName);
  }
  return expandHome(env, path);
}

// Built by loadProfile. When found is false the settings are empty, and name still says which
// profile was looked for, for use in error messages.
struct Profile {
  std::string name;
  bool found = false;  // in either file
  Section settings;    // both files merged, the credentials file winning
};

// The selected profile. A profile that AWS_PROFILE names and no file holds
// is an error; a missing "default" is not.
Result<Profile> loadProfile(const Environment& env) {
  Profile profile;
  profile.name = GetEnv(env, "AWS_PROFILE");
  const bool named = !profile.name.empty();
  if (!named) profile.name = "default";
  const std::string configPath =
      sharedFilePath(env, "AWS_CONFIG_FILE", "config");
  const std::string credentialsPath =
      sharedFilePath(env, "AWS_SHARED_CREDENTIALS_FILE", "credentials");
  // The order decides who wins: the config file is merged first and the credentials file second,
  // overwriting key by key. A region given only in the config file thus survives beside keys from
  // the credentials file. The flag tells parseIni which header style to expect.
  for (const auto& [path, configFile] :
       {std::pair{configPath, true}, std::pair{credentialsPath, false}}) {
    auto [text, readErr] = readFileText(path, kMaxSharedFileSize);
    if (readErr) return {{}, Error("aws shared files: " + readErr.message())};
    IniFile file = parseIni(text, configFile);
    auto it = file.find(profile.name);
    if (it == file.end()) continue;
    // Set even for a section without any keys, so an empty profile named by AWS_PROFILE is not an
    // error here.
    profile.found = true;
    for (auto& [key, value] : it->second)
      profile.settings[key] = std::move(value);
  }
  if (named && !profile.found) {
    return {
        {},
        Error("aws profile \"" + profile.name +
              "\" not found in the shared config " + "or credentials file")};
  }
  return {std::move(profile), Error()};
}

// A missing setting and one with an empty value look the same to callers; both come back as an
// empty string.
std::string setting(const Profile& profile, const std::string& key) {
  auto it = profile.settings.find(key);
  return it == profile.settings.end() ? std::string() : it->second;
}

// Profile settings that hand credentials to another mechanism (assuming a
// role, single sign-on, an external program). Using the profile's static
// keys in their presence would sign as the wrong identity, so they are
// refused outright.
constexpr std::array<std::string_view, 6> kUnsupportedProfileSettings = {
    "role_arn",      "credential_process",      "sso_session",
    "sso_start_url", "web_identity_token_file", "credential_source"};

// Shared by the container and the instance metadata paths. `what` starts the error messages and
// also becomes the source recorded in the credentials. With expectCode the answer must also report
// "Success" in its Code field.
Result<Credentials> credentialsFromJson(std::string_view body,
                                        std::string_view what,
                                        bool expectCode) {
  // Exceptions are switched off, so malformed JSON yields a discarded value that is no object. The
  // lambda below then returns empty strings, and the input ends in one of the ordinary errors.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  auto text = [&](const char* key) {
    if (!doc.is_object()) return std::string();
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>()
                                              : std::string();
  };
  if (expectCode && text("Code") != "Success") {
    return {{},
            Error(std::string(what) + ": credentials not available (code \"" +
                  CleanServerText(text("Code"), 64) + "\")")};
  }
  Credentials credentials{text("AccessKeyId"), text("SecretAccessKey"),
                          text("Token"), std::string(what)};
  // The session token is not required here; a missing one stays empty.
  if (credentials.AccessKeyId.empty() || credentials.SecretAccessKey.empty()) {
    return {{}, Error(std::string(what) + ": the answer holds no credentials")};
  }
  if (hasControl(credentials.AccessKeyId) ||
      hasControl(credentials.SecretAccessKey) ||
      hasControl(credentials.SessionToken)) {
    return {{},
            Error(std::string(what) +
                  ": the credentials hold a control character")};
  }
  return {std::move(credentials), Error()};
}

// Plain http carries the authorization token in the clear, so it may only
// go to this machine or to the link-local hosts of ECS and EKS.
bool allowedContainerHost(std::string_view host) {
  // The comparison is exact, and the IPv6 address is matched with its brackets. Only plain http is
  // held to this list; the caller lets https go to any host.
  return IsLoopbackHost(host) || host == "169.254.170.2" ||
         host == "169.254.170.23" || host == "[fd00:ec2::23]";
}

Result<Credentials> containerCredentials(const Environment& env,
                                         HttpClient& http) {
  constexpr std::string_view kWhat = "container credentials";
  std::string url;
  if (const std::string relative =
          GetEnv(env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
      !relative.empty()) {
    // The relative form wins when both variables are set. It is joined directly to the address, so
    // a value without a leading slash would change the host name; the host check therefore runs on
    // the parsed, joined URL.
    url = "http://169.254.170.2" + relative;
  } else {
    url = GetEnv(env, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
  }
  auto [parsed, urlErr] = ParseUrl(url);
  if (urlErr) return {{}, Error(std::string(kWhat) + ": " + urlErr.message())};
  if (parsed.scheme == "http" && !allowedContainerHost(parsed.host)) {
    return {{},
            Error(std::string(kWhat) + ": plain http to host " + parsed.host +
                  " is not allowed; use https, a loopback host or the "
                  "container host")};
  }
  std::string token;
  if (const std::string tokenFile =
          GetEnv(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
      !tokenFile.empty()) {
    // readFileText reports a file it cannot open as empty text, which would send the request
    // without its Authorization header. This trial opening turns that case into an error.
    if (!std::ifstream(tokenFile, std::ios::binary)) {
      return {{},
              Error(std::string(kWhat) + ": cannot read the token file " +
                    tokenFile)};
    }
    auto [text, readErr] = readFileText(tokenFile, kMaxTokenFileSize);
    if (readErr)
      return {{}, Error(std::string(kWhat) + ": " + readErr.message())};
    token = std::move(text);
    // Token files often end in a line break, which hasControl would reject. "abc\r\n" becomes
    // "abc"; a break in the middle stays and is refused.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
      token.pop_back();
  } else {
    token = GetEnv(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  // A line break inside a header value would start a header of its own.
  if (hasControl(token)) {
    return {{},
            Error(std::string(kWhat) +
                  ": the authorization token holds a control character")};
  }
  HttpRequest request;
  request.url = url;
  request.connectTimeout = std::chrono::seconds(2);
  request.totalTimeout = std::chrono::seconds(5);
  // The request may carry a token and its answer carries credentials, so it must go straight to
  // the endpoint.
  request.allowProxy = false;
  request.maxBodySize = kMaxCredentialAnswerSize;
  request.headers.push_back({"Accept", "application/json"});
  if (!token.empty()) request.headers.push_back({"Authorization", token});
  auto [response, err] = http.Send(request);
  if (err) return {{}, Error(std::string(kWhat) + ": " + err.message())};
  if (response.status != 200) {
    return {{},
            Error(std::string(kWhat) + ": http status " +
                  std::to_string(response.status) + " from " + parsed.host)};
  }
  return credentialsFromJson(response.body, "container endpoint", false);
}

// IMDSv2 only: a session token first, then the role name, then the role's
// credentials. The unauthenticated IMDSv1 form is never tried, since it is
// what server-side request forgery exploits.
Result<Credentials> instanceCredentials(const Environment& env,
                                        HttpClient& http) {
  constexpr std::string_view kWhat = "instance metadata";
  std::string base = GetEnv(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (base.empty()) {
    base =
        lower(GetEnv(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE")) == "ipv6"
            ? "http://[fd00:ec2::254]"
            : "http://169.254.169.254";
  }
  while (!base.empty() && base.back() == '/') base.pop_back();

  // Sends one request and returns the body of a 200 answer; any other outcome is an error. It
  // captures base by reference, so base must be final before the first call.
  auto call = [&](std::string method, std::string path,
                  std::vector<HttpHeader> headers) -> Result<std::string> {
    HttpRequest request;
    request.method = std::move(method);
    request.url = base + path;
    request.headers = std::move(headers);
    // Off EC2 nothing answers; keep that wait short.
    request.connectTimeout = std::chrono::seconds(1);
    // The limit holds for each call. A full lookup makes three calls in sequence, so it can take
    // about six seconds in all.
    request.totalTimeout = std::chrono::seconds(2);
    request.allowProxy = false;
    request.maxBodySize = kMaxCredentialAnswerSize;
    auto [response, err] = http.Send(request);
    if (err) return {{}, Error(std::string(kWhat) + ": " + err.message())};
    if (response.status != 200) {
      return {{},
              Error(std::string(kWhat) + ": http status " +
                    std::to_string(response.status) + " for " + path)};
    }
    return {std::move(response.body), Error()};
  };

  // The token is requested for 21600 seconds, six hours, though it is used only for the two GET
  // calls that follow.
  auto [token, tokenErr] =
      call("PUT", "/latest/api/token",
           {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}});
  if (tokenErr) return {{}, tokenErr};
  if (token.empty() || hasControl(token)) {
    return {{}, Error(std::string(kWhat) + ": malformed session token")};
  }
  const std::vector<HttpHeader> auth = {{"X-aws-ec2-metadata-token", token}};
  const std::string rolesPath = "/latest/meta-data/iam/security-credentials/";
  auto [roles, rolesErr] = call("GET", rolesPath, auth);
  if (rolesErr) return {{}, rolesErr};
  // Only the first line of the role list is used. Without a newline find returns npos, and substr
  // then takes the whole text.
  const std::string role(
      trim(std::string_view(roles).substr(0, roles.find('\n'))));
  // The role name becomes the last part of the next request's path, where any of these characters
  // would change which resource is asked for.
  if (role.empty() || role.find_first_of("/?#%") != std::string::npos ||
      hasControl(role)) {
    return {{}, Error(std::string(kWhat) + ": no usable instance role")};
  }
  auto [body, bodyErr] = call("GET", rolesPath + role, auth);
  if (bodyErr) return {{}, bodyErr};
  return credentialsFromJson(body, kWhat, true);
}

}  // namespace

Result<Credentials> ResolveCredentials(const Environment& env,
                                       HttpClient& http) {
  const std::string keyId = GetEnv(env, "AWS_ACCESS_KEY_ID");
  const std::string secret = GetEnv(env, "AWS_SECRET_ACCESS_KEY");
  // Both halves are needed. With only one of them set, the pair is ignored and the search goes on
  // to the profile.
  if (!keyId.empty() && !secret.empty()) {
    const std::string token = GetEnv(env, "AWS_SESSION_TOKEN");
    if (hasControl(keyId) || hasControl(secret) || hasControl(token)) {
      return {{},
              Error("environment: the aws credentials hold a control "
                    "character")};
    }
    return {{keyId, secret, token, "environment"}, Error()};
  }

  auto [profile, profileErr] = loadProfile(env);
  if (profileErr) return {{}, profileErr};
  // This comes after the environment check, so keys in the environment still work with such a
  // profile. A setting counts as soon as it is present, even with an empty value.
  for (std::string_view key : kUnsupportedProfileSettings) {
    if (profile.settings.contains(std::string(key))) {
      return {
          {},
          Error("aws profile \"" + profile.name + "\": " + std::string(key) +
                " is not supported; give the profile static keys or set " +
                "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY")};
    }
  }
  const std::string profileKeyId = setting(profile, "aws_access_key_id");
  const std::string profileSecret = setting(profile, "aws_secret_access_key");
  if (!profileKeyId.empty() && !profileSecret.empty()) {
    const std::string token = setting(profile, "aws_session_token");
    if (hasControl(profileKeyId) || hasControl(profileSecret) ||
        hasControl(token)) {
      return {{},
              Error("aws profile \"" + profile.name +
                    "\": the credentials hold a control character")};
    }
    return {
        {profileKeyId, profileSecret, token, "shared profile " + profile.name},
        Error()};
  }

  // Setting either variable commits to the container endpoint: if it fails, its error is returned
  // and instance metadata is not tried.
  if (!GetEnv(env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty() ||
      !GetEnv(env, "AWS_CONTAINER_CREDENTIALS_FULL_URI").empty()) {
    return containerCredentials(env, http);
  }

  // Holds the reason shown at the end of the final error: this text when the lookup is switched
  // off, else the error from instanceCredentials.
  std::string why = "instance metadata is disabled";
  if (!EnvIsTrue(env, "AWS_EC2_METADATA_DISABLED")) {
    auto [credentials, err] = instanceCredentials(env, http);
    if (!err) return {std::move(credentials), Error()};
    why = err.message();
  }
  return {{},
          Error("no aws credentials: set AWS_ACCESS_KEY_ID and "
                "AWS_SECRET_ACCESS_KEY, "
                "or keys in the shared profile \"" +
                profile.name + "\" (" + why + ")")};
}

Result<std::string> ResolveRegion(const Environment& env) {
  std::string region = GetEnv(env, "AWS_REGION");
  // Tracks which source supplied the region, so that the error for an invalid one names the place
  // to correct.
  std::string from = "AWS_REGION";
  if (region.empty()) {
    region = GetEnv(env, "AWS_DEFAULT_REGION");
    from = "AWS_DEFAULT_REGION";
  }
  if (region.empty()) {
    auto [profile, err] = loadProfile(env);
    if (err) return {{}, err};
    region = setting(profile, "region");
    from = "the region of aws profile \"" + profile.name + "\"";
    if (region.empty()) {
      return {{},
              Error("no aws region: set AWS_REGION, or region in the shared "
                    "profile \"" +
                    profile.name + "\"")};
    }
  }
  // The region is spliced into the endpoint's host name; anything but a host
  // label could point the signed request at another host.
  const bool label = std::all_of(region.begin(), region.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
  // region is not empty here, so front and back are valid. 63 is the longest label DNS allows.
  // "us-east-1" passes; "x.example" fails on its dot.
  if (!label || region.front() == '-' || region.back() == '-' ||
      region.size() > 63) {
    return {{}, Error("invalid aws region \"" + region + "\" from " + from)};
  }
  return {std::move(region), Error()};
}

Result<int> ResolveMaxAttempts(const Environment& env) {
  std::string text = GetEnv(env, "AWS_MAX_ATTEMPTS");
  std::string from = "AWS_MAX_ATTEMPTS";
  if (text.empty()) {
    auto [profile, err] = loadProfile(env);
    if (err) return {0, err};
    text = setting(profile, "max_attempts");
    from = "max_attempts of aws profile \"" + profile.name + "\"";
    // The default applies only when neither source gives a value; a value that is present but
    // invalid is an error and does not fall back to 3.
    if (text.empty()) return {3, Error()};
  }
  int attempts = 0;
  // At most three digits keeps the number at 999 or below, so std::stoi can neither overflow nor,
  // once the loop has checked each character, throw. "007" is read as 7, while "+5" is refused.
  bool digits = !text.empty() && text.size() <= 3;
  for (const char c : text) {
    if (c < '0' || c > '9') digits = false;
  }
  if (digits) attempts = std::stoi(text);
  if (!digits || attempts < 1 || attempts > kMaxAttempts) {
    return {0, Error("invalid " + from + " \"" + CleanServerText(text, 64) +
                     "\": want a whole number from 1 to " +
                     std::to_string(kMaxAttempts))};
  }
  return {attempts, Error()};
}

std::string RedactSecrets(std::string text, const Credentials& credentials) {
  for (const std::string* secret :
       {&credentials.SecretAccessKey, &credentials.SessionToken}) {
    // A very short value could match ordinary text by chance, so anything below the minimum length
    // is left unmasked.
    if (secret->size() < kMinRedactedSecret) continue;
    // The search resumes after the four asterisks just written. A 40-character secret at position
    // 10 is replaced there, and the next search starts at 14, so the mask itself is not scanned
    // again.
    for (size_t at = text.find(*secret); at != std::string::npos;
         at = text.find(*secret, at + 4)) {
      text.replace(at, secret->size(), "****");
    }
  }
  return text;
}

}  // namespace bc::paramstore
