// The tool's set-up: its 31 options, read from every source, and the
// digest options installed into the SQL engine's process-wide settings and
// into sqlDigestFlags.
//
// Set-up runs once per process, on one thread, before the first record.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/base/error.h"

namespace bc::tool {

// The whole set-up: registers the 21 digest options (all hidden), runs
// baseSetup, then installs the engine settings. Returns the first error
// (from Parse, or an invalid regular expression); ends the process with
// status 0 itself for the switches that print.
Error setup(config::Config& config);

// The same with `args` as the argument list in place of the process's
// arguments (Parse's source "args"); for programs that embed the engine.
Error setupWithArgs(config::Config& config,
                    const std::vector<std::string>& args);

// Registers the tool options (help-secret and show-config hidden), parses
// every source, and answers help-secret (the full usage text), license (the
// licence notice) and show-config (the source report), in that order, each
// ending the process with status 0.
Error baseSetup(config::Config& config);

// A setter of one regular expression, returning the engine's error.
using RegexpSetter = std::function<Error(std::string_view)>;

// The texts of the seven regular-expression options.
struct RegexpTexts {
  std::string digestProtect;         // digest-protect-regexp
  std::string collapseTablesSelect;  // collapse-tables-regexp-select
  std::string collapseWhereCond;     // collapse-where-cond-regexp
  std::string stripColumns;          // strip-columns-regexp
  std::string stripColumnsInsert;    // strip-columns-regexp-insert
  std::string stripColumnsSelect;    // strip-columns-regexp-select
  std::string stripColumnsUpdate;    // strip-columns-regexp-update
};

// Installs the seven expressions in the order above; the first failure
// stops the sequence (those installed before stay) and is returned as
// "Invalid <option> regexp <quoted text>: <engine's error>". Empty texts are
// skipped, so an empty per-verb option never removes the general one.
Error installRegexps(const RegexpTexts& texts);

// Does nothing for an empty text; otherwise calls `setter`, and raises the
// failure "Invalid <name> regexp <quoted text>: <error>" when it refuses the
// text. Only installRegexps calls it; the failure never leaves this file's
// callers.
void installRegexp(const RegexpSetter& setter, std::string_view name,
                   std::string_view text);

// A setter that installs the column-stripping expression for `verbs` (all
// three verbs when empty).
RegexpSetter bindVerbs(std::vector<std::string> verbs);

// The full run of set-up over a given argument list (without the program
// name) and environment entries, for tests. `config` must be fresh: filled
// by fillToolConfig (tests point ConfigFile away from /etc) and Init.
Error setupForTesting(config::Config& config, std::vector<std::string> args,
                      std::vector<std::string> environ);

}  // namespace bc::tool
