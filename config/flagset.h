// The command-line flag set under the configuration library.
//
// Written here rather than taken from a packaged parser: the library relies
// on exact semantics no such parser has together: "-name" and "--name" alike,
// a boolean option that never takes a separate value, a value taken from the
// next argument whatever it looks like, the last value winning, marks that
// record which options were set, visits in byte order of names, a copy and
// restore of the whole parse state, and fixed error texts.
//
// The flag set never prints and never ends the process; every error comes
// back to the caller. Defining a name twice is a programming error and stops
// the process. A FlagSet keeps non-owning references to the caller's
// variables through its values; they must outlive it. Not thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace bc::config {

// What an option's value is to the flag set: parse from a text, format as a
// text.
class Value {
 public:
  virtual ~Value() = default;
  // Parses `text` into the value. A failure returns the value's own error;
  // what the variable holds then is up to the value.
  virtual Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A boolean option takes no separate value on the command line.
  virtual bool IsBoolFlag() const { return false; }
  // A function that puts the variable back as it is now. A failed Set or a
  // trial read must not leave its mark on an option, and not every text
  // form reads back (a Byte above 0x7F, a bundle with nothing selected), so
  // each kind of this library copies its variable. A value of another
  // kind is put back through its text.
  virtual std::function<void()> Snapshot() {
    return [this, text = String()] { (void)Set(text); };
  }
};

class FlagSet {
 public:
  struct Flag {
    std::string Name;
    std::string Usage;
    Value* value = nullptr;
    std::string DefValue;  // the value's text when it was defined
  };

  // The parts of the state that a parse changes; see SaveState.
  struct State {
    std::set<std::string, std::less<>> marks;
    bool parsed = false;
    std::vector<std::string> args;
  };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }

  // Defines an option. The flag set keeps `value` alive; the variable it
  // refers to stays the caller's. Its default text is value->String() now.
  // A name already defined stops the process with "<set name> flag
  // redefined: <name>" ("flag redefined: <name>" for an unnamed set).
  void Var(std::shared_ptr<Value> value, std::string_view name,
           std::string_view usage);

  // Sets a defined option from a text and marks it. Errors: "no such flag
  // -<name>", or the value's own error unchanged (no mark then).
  Error Set(std::string_view name, std::string_view text);

  // Parses an argument list (without the program name). Stops at the first
  // argument that is not an option, after "--", or at the first error; the
  // rest stays in Args(). Options set before an error keep their values and
  // marks.
  Error Parse(std::vector<std::string> args);

  // The option of that name, or null.
  const Flag* Lookup(std::string_view name) const;
  bool IsMarked(std::string_view name) const;

  // The marked options, and all options, in ascending byte order of names.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  void VisitAll(const std::function<void(const Flag&)>& fn) const;

  // The marks, the parsed flag and the remaining arguments, to put back
  // later. Values written in between are not part of it.
  State SaveState() const { return state_; }
  void RestoreState(State state) { state_ = std::move(state); }

  const std::vector<std::string>& Args() const { return state_.args; }
  size_t NArg() const { return state_.args.size(); }
  size_t NFlag() const { return state_.marks.size(); }
  bool Parsed() const { return state_.parsed; }

 private:
  struct Entry {
    Flag flag;
    std::shared_ptr<Value> owner;
  };
  // One option from the front of the remaining arguments; false when
  // parsing is over.
  bool parseOne(size_t& next, Error& err);

  std::string name_;
  std::map<std::string, Entry, std::less<>> formal_;
  State state_;
};

}  // namespace bc::config
