/*
 * Options are registered in a name-ordered map and then set, either one at a time or from an
 * argument list. Parsing moves a cursor over the stored arguments: each step finds the option,
 * hands a text to its value and, once the value accepts it, records the name as a mark. The marks
 * drive the visit over set options, so a name is marked only after it was found in the map.
 */
#include "config/flagset.h"

#include "config/quote.h"
#include "core/base/fatal.h"

namespace bc::config {

void FlagSet::Var(std::shared_ptr<Value> value, std::string_view name,
                  std::string_view usage) {
  if (formal_.find(name) != formal_.end()) {
    std::string message = name_.empty() ? "" : name_ + " ";
    message.append("flag redefined: ").append(name);
    fatal(message);
  }
  Entry entry;
  entry.flag.Name = std::string(name);
  entry.flag.Usage = std::string(usage);
  entry.flag.value = value.get();
  entry.flag.DefValue = value->String();
  // The move leaves `value` null, so the raw pointer and the default text above have to be taken
  // first.
  entry.owner = std::move(value);
  formal_.emplace(std::string(name), std::move(entry));
}

Error FlagSet::Set(std::string_view name, std::string_view text) {
  const auto it = formal_.find(name);
  if (it == formal_.end()) return Error("no such flag -" + std::string(name));
  if (auto err = it->second.flag.value->Set(text)) return err;
  state_.marks.emplace(name);
  return Error();
}

const FlagSet::Flag* FlagSet::Lookup(std::string_view name) const {
  const auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second.flag;
}

bool FlagSet::IsMarked(std::string_view name) const {
  return state_.marks.find(name) != state_.marks.end();
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  // The lookup result is used unchecked, so every mark must name a defined option. Set and
  // parseOne keep to this, and a state passed to RestoreState must too.
  for (const auto& name : state_.marks) fn(formal_.find(name)->second.flag);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, entry] : formal_) fn(entry.flag);
}

Error FlagSet::Parse(std::vector<std::string> args) {
  // Set before the first argument is read, so Parsed() is true even when parsing ends in an error.
  state_.parsed = true;
  state_.args = std::move(args);
  // Arguments are consumed by moving a cursor and dropped once at the end:
  // erasing each from the front would make a long argument list quadratic.
  size_t next = 0;
  Error err;
  while (parseOne(next, err)) {
  }
  state_.args.erase(state_.args.begin(),
                    state_.args.begin() + static_cast<std::ptrdiff_t>(next));
  return err;
}

bool FlagSet::parseOne(size_t& next, Error& err) {
  auto& args = state_.args;
  if (next == args.size()) return false;
  const std::string arg = args[next];
  // An empty argument and a lone "-" are operands: parsing ends and they stay in Args().
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t minuses = 1;
  if (arg[1] == '-') {
    minuses = 2;
    if (arg.size() == 2) {  // "--" ends the options
      ++next;
      return false;
    }
  }
  std::string name = arg.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = Error("bad flag syntax: " + arg);
    return false;
  }
  // From here on the option counts as consumed: an unknown name or a refused value is gone from
  // Args(), while the bad syntax above leaves its argument there.
  ++next;
  bool hasValue = false;
  std::string value;
  // Only the first '=' splits: "-x=a=b" gives x the value "a=b", and "-x=" gives an empty value
  // that still counts as given.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  const auto it = formal_.find(name);
  if (it == formal_.end()) {
    err = Error("flag provided but not defined: -" + name);
    return false;
  }
  Value& target = *it->second.flag.value;
  if (target.IsBoolFlag()) {
    if (hasValue) {
      if (auto setErr = target.Set(value)) {
        err = Error("invalid boolean value " + Quote(value) + " for -" + name +
                    ": " + setErr.message());
        return false;
      }
    } else if (auto setErr = target.Set("true")) {
      err = Error("invalid boolean flag " + name + ": " + setErr.message());
      return false;
    }
  } else {
    if (!hasValue && next < args.size()) {
      hasValue = true;
      value = args[next++];
    }
    if (!hasValue) {
      err = Error("flag needs an argument: -" + name);
      return false;
    }
    if (auto setErr = target.Set(value)) {
      err = Error("invalid value " + Quote(value) + " for flag -" + name +
                  ": " + setErr.message());
      return false;
    }
  }
  state_.marks.insert(name);
  return true;
}

}  // namespace bc::config
