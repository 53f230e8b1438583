// The C interface over the tool's set-up, its digestors and the identifier.
// Nothing here digests by itself: every result comes from the very code the
// tool runs (setupWithArgs, applyDigest, IDFromString), so the two cannot
// drift apart.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/ident/ident.h"
// Everything is compiled hidden; the interface alone is visible, and the
// version script then keeps everything else out of the dynamic table.
#pragma GCC visibility push(default)
#include "lib/bcqueryid.h"
#pragma GCC visibility pop
#include "lib/capi_testing.h"
#include "tools/bc-query-id/main.h"
#include "tools/bc-query-id/options.h"

namespace bc::capi {
namespace {

// The built-in switches and tool options that print and end the tool; a
// library that ended its host process would be worse than useless.
constexpr std::string_view kPrintingOptions[] = {
    "build-version", "h",       "help",   "help-json",
    "help-secret",   "license", "version"};

std::mutex setupMutex;
std::atomic<bool> ready{false};  // set once the settings are in force

// The set-up's configuration record. Option variables refer into it; it is
// replaced only by a set-up tried again after a failure, when no digest can
// be running.
std::unique_ptr<config::Config>& setupConfig() {
  static std::unique_ptr<config::Config> config;
  return config;
}

bcqid_status fail(char** error, bcqid_status status, std::string_view text) {
  if (error != nullptr) {
    // malloc, not new: the caller frees it through bcqid_free, and a failed
    // allocation must not throw out of here.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
      std::memcpy(copy, text.data(), text.size());
      copy[text.size()] = '\0';
    }
    *error = copy;
  }
  return status;
}

bcqid_status succeed(char** error) {
  if (error != nullptr) *error = nullptr;
  return BCQID_OK;
}

bool isPrintingOption(std::string_view name) {
  for (std::string_view printing : kPrintingOptions) {
    if (name == printing) return true;
  }
  return false;
}

// Everything a set-up from an earlier, failed call may have left in force.
void resetSettings() {
  tool::settings() = {};
  tool::sqlDigestFlags = 0;
  digest::ResetSettingsForTesting();
}

bcqid_status setup(const char* const* names, const char* const* values,
                   size_t count, char** error) {
  if (count > 0 && names == nullptr) {
    return fail(error, BCQID_ERR_ARGUMENT, "names is NULL");
  }
  // Each option becomes one --name=value argument, so that values and
  // messages are exactly those of the tool's command line.
  std::vector<std::string> args;
  args.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) {
      return fail(error, BCQID_ERR_ARGUMENT,
                  "name " + std::to_string(i) + " is NULL");
    }
    const std::string_view name = names[i];
    if (isPrintingOption(name)) {
      return fail(error, BCQID_ERR_OPTION,
                  "option prints and exits, not available in the library: -" +
                      std::string(name));
    }
    std::string arg = "--" + std::string(name);
    if (values != nullptr && values[i] != nullptr) {
      arg.append("=").append(values[i]);
    }
    args.push_back(std::move(arg));
  }

  const std::lock_guard<std::mutex> lock(setupMutex);
  if (ready.load(std::memory_order_acquire)) {
    return fail(error, BCQID_ERR_STATE, "settings already set up");
  }
  resetSettings();
  tool::initDigestorTable();
  tool::initStartupValues();
  auto config = std::make_unique<config::Config>();
  tool::fillToolConfig(*config);
  // Only what the caller names: no default file, no BC_ variables of the
  // host process's environment.
  config->ConfigFile.clear();
  config->environForTesting = [] { return std::vector<std::string>{}; };
  // A printing switch can still come from a configuration file named in
  // the options; it is caught here instead of printing or exiting.
  std::string printed;
  bool exited = false;
  config->outputForTesting = &printed;
  config->exitForTesting = [&exited](int) { exited = true; };
  config->Init();
  setupConfig() = std::move(config);
  Error err = tool::setupWithArgs(*setupConfig(), args);
  if (!err && exited) {
    err = Error(
        "an option that prints and exits was set, not available in the "
        "library");
  }
  setupConfig()->outputForTesting = nullptr;
  setupConfig()->exitForTesting = nullptr;
  if (err) {
    resetSettings();
    return fail(error, BCQID_ERR_OPTION, err.message());
  }
  ready.store(true, std::memory_order_release);
  return succeed(error);
}

// One allocation for the whole result: the tag array, then every string
// with its NUL, so that bcqid_result_free is a single free.
bcqid_status fill(const tool::DigestOutput& output, uint64_t id,
                  bcqid_result* result, char** error) {
  size_t size = output.tags.size() * sizeof(bcqid_tag);
  size += output.verb.size() + 1 + output.digest.size() + 1;
  for (const Tag& tag : output.tags) {
    size += tag.Name.size() + 1 + tag.Value.size() + 1;
  }
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) return fail(error, BCQID_ERR_MEMORY, "out of memory");
  auto* tags = reinterpret_cast<bcqid_tag*>(block);
  char* next = block + output.tags.size() * sizeof(bcqid_tag);
  const auto put = [&next](std::string_view text) {
    char* start = next;
    if (!text.empty()) std::memcpy(start, text.data(), text.size());
    start[text.size()] = '\0';
    next += text.size() + 1;
    return static_cast<const char*>(start);
  };
  for (size_t i = 0; i < output.tags.size(); ++i) {
    tags[i].name = put(output.tags[i].Name);
    tags[i].name_length = output.tags[i].Name.size();
    tags[i].value = put(output.tags[i].Value);
    tags[i].value_length = output.tags[i].Value.size();
  }
  result->id = id;
  result->verb = put(output.verb);
  result->verb_length = output.verb.size();
  result->digest = put(output.digest);
  result->digest_length = output.digest.size();
  result->tags = output.tags.empty() ? nullptr : tags;
  result->tag_count = output.tags.size();
  result->storage_ = block;
  return succeed(error);
}

bcqid_status digestQuery(const char* mode, const char* query, size_t length,
                         bcqid_result* result, char** error) {
  if (result == nullptr) {
    return fail(error, BCQID_ERR_ARGUMENT, "result is NULL");
  }
  *result = {};
  if (query == nullptr && length > 0) {
    return fail(error, BCQID_ERR_ARGUMENT, "query is NULL");
  }
  if (!ready.load(std::memory_order_acquire)) {
    return fail(error, BCQID_ERR_STATE, "settings not set up");
  }
  const std::string_view modeWord =
      mode != nullptr ? std::string_view(mode) : tool::settings().mode;
  const auto& table = tool::digestorTable();
  const auto it = table.find(modeWord);
  if (it == table.end()) {
    return fail(error, BCQID_ERR_ARGUMENT,
                "unknown mode \"" + std::string(modeWord) + "\"");
  }
  // The SQL engine rewrites the query in place, and the caller's bytes are
  // const: each thread digests a copy in buffers it keeps between calls.
  // Like the tool's record loop, it copies no more of a long query than the
  // digest can look at.
  thread_local std::vector<char> buffer;
  thread_local std::string scratch;
  const size_t kept = std::min(length, tool::queryWindow(modeWord));
  buffer.assign(query, query + kept);
  auto [output, err] =
      tool::applyDigest(it->second, modeWord, std::span<char>(buffer), scratch);
  if (err) return fail(error, BCQID_ERR_DIGEST, err.message());
  const bcqid_status status =
      fill(output, ident::IDFromString(output.digest), result, error);
  digest::RecycleTags(std::move(output.tags));
  // One huge query (a Redis one is copied whole) must not pin its memory
  // to the thread for good.
  constexpr size_t kKeptCapacity = size_t{1} << 20;
  if (buffer.capacity() > kKeptCapacity) std::vector<char>().swap(buffer);
  if (scratch.capacity() > kKeptCapacity) std::string().swap(scratch);
  return status;
}

}  // namespace

void ResetForTesting() {
  const std::lock_guard<std::mutex> lock(setupMutex);
  ready.store(false, std::memory_order_release);
  resetSettings();
}

}  // namespace bc::capi

using bc::capi::fail;

// The entry points catch everything: an exception crossing into C code is
// undefined behaviour, and the caller is promised an error code instead.
extern "C" {

const char* bcqid_version(void) {
  return bc::tool::kVersion.data();  // a literal, so NUL-terminated
}

bcqid_status bcqid_setup(const char* const* names, const char* const* values,
                         size_t count, char** error) {
  try {
    return bc::capi::setup(names, values, count, error);
  } catch (const std::bad_alloc&) {
    return fail(error, BCQID_ERR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(error, BCQID_ERR_OPTION, e.what());
  } catch (...) {
    return fail(error, BCQID_ERR_OPTION, "unknown fault");
  }
}

bcqid_status bcqid_digest(const char* mode, const char* query, size_t length,
                          bcqid_result* result, char** error) {
  // applyDigest catches what the engine throws; what is left is running out
  // of memory around it.
  try {
    return bc::capi::digestQuery(mode, query, length, result, error);
  } catch (const std::bad_alloc&) {
    return fail(error, BCQID_ERR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(error, BCQID_ERR_DIGEST,
                std::string("panic detected: ") + e.what());
  } catch (...) {
    return fail(error, BCQID_ERR_DIGEST, "panic detected: unknown fault");
  }
}

uint64_t bcqid_id_from_string(const char* text, size_t length) {
  if (text == nullptr) length = 0;
  return bc::ident::IDFromString(
      std::string_view(text == nullptr ? "" : text, length));
}

void bcqid_result_free(bcqid_result* result) {
  if (result == nullptr) return;
  std::free(result->storage_);
  *result = {};
}

void bcqid_free(char* message) { std::free(message); }

}  // extern "C"
