// The cost of signing one GetParametersByPath request, as the client signs
// each attempt.
#include <benchmark/benchmark.h>

#include "config/aws/sigv4.h"

namespace {

// The request is built afresh in each iteration, since SignRequest works on the request it is
// given; the measured time therefore includes filling in the URL, headers and body.
void BM_SignRequest(benchmark::State& state) {
  const bc::paramstore::Credentials credentials{
      "ASIAFAKEEXAMPLE00002", "sessionSecretQzX9/Ur+4FAKEKEY00000002",
      "IQoJb3JpZ2luFAKE//session+token/0002==", "environment"};
  // Read once, outside the loop, so the clock's cost is not measured and every iteration signs for
  // the same moment.
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    bc::paramstore::HttpRequest request;
    request.method = "POST";
    request.url = "https://ssm.eu-west-3.amazonaws.com/";
    request.headers = {{"Content-Type", "application/x-amz-json-1.1"},
                       {"X-Amz-Target", "AmazonSSM.GetParametersByPath"}};
    request.body = R"({"Path":"/app/prod/","WithDecryption":true})";
    bc::Error err = bc::paramstore::SignRequest(request, credentials,
                                                {"eu-west-3", "ssm"}, now);
    // Marks the result as used, so the compiler cannot drop the work.
    benchmark::DoNotOptimize(request.headers.back().value.data());
    if (err) state.SkipWithError(err.message().c_str());
  }
}
BENCHMARK(BM_SignRequest);

}  // namespace
