/*
 * Runs a Node.js server as a child process and tells tests where it listens. The constructor makes
 * a certificate if https is asked for, forks with the child's standard input and output on pipes,
 * and reads the port from the first line the child prints. The address, the log calls and the
 * client environment are all built from that port. The parent keeps the write end of the input
 * pipe open for the object's life, so destroying the object or losing the process gives the child
 * end-of-file.
 */
#include "config/aws/tests/fake_ssm.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config/aws/http.h"

namespace bc::paramstore::testing {
namespace {

// In each push_back, the list of pairs that start with a string becomes a JSON object, so the
// result is an array of two objects. Only the second has a token and the role flag.
std::string keysJson() {
  nlohmann::json keys = nlohmann::json::array();
  keys.push_back({{"id", kKeyId}, {"secret", kSecret}});
  keys.push_back({{"id", kSessionKeyId},
                  {"secret", kSessionSecret},
                  {"token", kSessionToken},
                  {"role", true}});
  return keys.dump();
}

std::string fetch(const FakeSsm& server, const std::string& method,
                  const std::string& path) {
  HttpRequest request;
  request.method = method;
  request.url = server.url() + path;
  request.caBundle = server.certificate();
  auto [response, err] = NewCurlHttpClient()->Send(request);
  if (err) throw std::runtime_error("fake ssm " + path + ": " + err.message());
  return response.body;
}

}  // namespace

FakeSsm::FakeSsm(bool tls) {
  signal(SIGPIPE, SIG_IGN);
  if (tls) {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
    // array.
    char dir[] = "/tmp/bc-fake-ssm-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    certificate_ = dir_ + "/cert.pem";
    // -nodes leaves the key without a passphrase, as nobody is there to type one. The address must
    // be in subjectAltName because clients match an IP address against that extension.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        dir_ + "/key.pem -out " + certificate_ + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("openssl could not make a test certificate");
    }
  }
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  const std::string script = std::string(BC_FAKE_SSM_DIR) + "/server.js";
  const std::string keys = keysJson();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The originals are closed once duplicated. in[1] matters most: a child that held the write
    // end of its own input would never see end-of-file.
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    setenv("FAKE_SSM_KEYS", keys.c_str(), 1);
    setenv("FAKE_SSM_CONTAINER_TOKEN", kContainerToken, 1);
    if (!dir_.empty()) {
      setenv("FAKE_SSM_TLS_CERT", certificate_.c_str(), 1);
      setenv("FAKE_SSM_TLS_KEY", (dir_ + "/key.pem").c_str(), 1);
    }
    execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec failed. _exit skips the exit handlers and buffered output copied from
    // the parent; the parent then reads end-of-file and reports the failed start.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, a child that died early would not produce end-of-file,
  // and the loop below would wait out its full 20 s.
  close(out[1]);
  stdin_ = in[1];

  // The server prints "PORT <n>" once it listens.
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The line can arrive in pieces, so input is gathered up to the newline. The poll timeout
  // shrinks with each pass, which bounds the whole wait and not just one read.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd = {out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      break;
    char buffer[256];
    const ssize_t r = read(out[0], buffer, sizeof buffer);
    if (r <= 0) break;
    line.append(buffer, static_cast<size_t>(r));
  }
  close(out[0]);
  if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
  // A constructor that throws gets no destructor call, so the pipe, the child and the directory
  // are released here by hand.
  if (port_ <= 0) {
    close(stdin_);
    stdin_ = -1;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    throw std::runtime_error(
        "the fake ssm server did not start; it needs node and its packages: "
        "run `npm ci` in " BC_FAKE_SSM_DIR " (make test does)");
  }
}

FakeSsm::~FakeSsm() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // An interrupted wait is repeated, so the child is reaped before its certificate directory is
    // removed.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string FakeSsm::url() const {
  return (dir_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
         std::to_string(port_);
}

std::string FakeSsm::Log() const { return fetch(*this, "GET", "/_log"); }

void FakeSsm::Reset() const { fetch(*this, "POST", "/_reset"); }

std::vector<std::string> FakeSsm::ClientEnv() const {
  return {"AWS_ENDPOINT_URL_SSM=" + url(), "AWS_REGION=us-east-1",
          std::string("AWS_ACCESS_KEY_ID=") + kKeyId,
          std::string("AWS_SECRET_ACCESS_KEY=") + kSecret,
          "AWS_EC2_METADATA_DISABLED=true"};
}

}  // namespace bc::paramstore::testing
