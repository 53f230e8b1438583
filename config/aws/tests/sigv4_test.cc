/*
 * Checks request signing against Authorization headers computed elsewhere. Each row of a table
 * supplies a request, credentials, scope and a fixed time; the loop signs a fresh request in place
 * and compares the whole header, so an error in the scope, the list of signed headers or the
 * signature fails the row.
 */
#include "config/aws/sigv4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace bc::paramstore {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

struct Case {
  const char* name;
  const char* method;
  const char* url;
  std::vector<HttpHeader> headers;
  const char* body;
  Credentials credentials;
  const char* region;
  const char* service;
  // Passed to the signer in place of the current time. The date and time are part of what is
  // signed, so the expected signature holds for this instant only.
  std::chrono::system_clock::time_point time;
  const char* want;  // the Authorization header
};

std::string header(const HttpRequest& request, std::string_view name) {
  auto value = FindHeader(request.headers, name);
  // An absent header turns into text that no row expects, so the comparison fails with a readable
  // message and no empty optional is read.
  return value ? std::string(*value) : "<missing>";
}

// The first row is AWS's published example; the others were signed by AWS's
// JavaScript signer (@smithy/signature-v4) from the same inputs.
TEST(SignRequest, MatchesAwsSigners) {
  // The times also test the date in the scope: 2024-02-29 23:59:59 must give 20240229, so a slip
  // of one second forward or a missed leap day would show. The third row's query has b before a,
  // and a twice with its values out of order, so it passes only if parameters are sorted by name
  // and then by value.
  const std::vector<Case> cases = {
      {"published example",
       "GET",
       "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       "",
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", ""},
       "us-east-1",
       "iam",
       sys_days{std::chrono::year{2015} / 8 / 30} + 12h + 36min,
       "AWS4-HMAC-SHA256 "
       "Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-date, "
       "Signature="
       "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
      {"session token, JSON body, port in the host",
       "POST",
       "http://127.0.0.1:8443/",
       {{"Content-Type", "application/x-amz-json-1.1"},
        {"X-Amz-Target", "AmazonSSM.GetParametersByPath"}},
       R"({"Path":"/app/","WithDecryption":true})",
       {"ASIAFAKEEXAMPLE00002", "sessionSecretQzX9/Ur+4FAKEKEY00000002",
        "IQoJb3JpZ2luFAKE//session+token/0002==", ""},
       "eu-west-3",
       "ssm",
       sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s,
       "AWS4-HMAC-SHA256 "
       "Credential=ASIAFAKEEXAMPLE00002/20240229/eu-west-3/ssm/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token;x-amz-"
       "target, "
       "Signature="
       "9f485279b2056351c401625ca641f758507356ec8e3183b09cad48c534bcc3e0"},
      {"escaped path with dot segments, repeated and unsorted query, spaced "
       "header",
       "GET",
       "https://example.amazonaws.com/documents%20and%20settings/./x/../y/"
       "?b=2&a=1&a=0&c=x%2Fy%20z",
       {{"My-Header1", "  a   b \t c  "}},
       "",
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", ""},
       "us-east-1",
       "service",
       sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s,
       "AWS4-HMAC-SHA256 "
       "Credential=AKIDEXAMPLE/20240229/us-east-1/service/aws4_request, "
       "SignedHeaders=host;my-header1;x-amz-date, "
       "Signature="
       "0da6e61905661347cda3a9354e13f90de8193032fb47a9da3f933567553f0088"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signing adds headers to the request, so reusing one would carry a row's headers into the
    // next.
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    request.headers = c.headers;
    request.body = c.body;
    ASSERT_FALSE(
        SignRequest(request, c.credentials, {c.region, c.service}, c.time));
    // A signature is a hash, so a mismatch says nothing about its cause. The canonical request is
    // printed to show which part of the input differs.
    EXPECT_EQ(header(request, "authorization"), c.want)
        << detail::CanonicalRequest(request).value;
    // Rows with long-term keys have an empty token and expect no such header among the signed
    // ones.
    if (!c.credentials.SessionToken.empty()) {
      EXPECT_EQ(header(request, "x-amz-security-token"),
                c.credentials.SessionToken);
    }
  }
}

}  // namespace
}  // namespace bc::paramstore
