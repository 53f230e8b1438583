// The usage text and the JSON description of a Config.
#include <cstdio>

#include "config/config.h"
#include "config/json_writer.h"
#include "config/quote.h"

namespace bc::config {
namespace {

// Takes the place of a sensitive option's value in both tables and in the JSON, for the default as
// well as the current value.
constexpr std::string_view kMasked = "<sensitive>";
// The usage text of every option starts at this column of the first table.
constexpr size_t kUsageColumn = 30;
// Together with the three characters before the name and the space after it, this puts the values
// 31 characters in, under their heading.
constexpr size_t kNameWidth = 27;

// `text` padded on the right with spaces to `width` characters.
std::string padRight(std::string text, size_t width) {
  // Counts characters, not bytes, so names beyond ASCII still line up. Longer text is returned
  // whole, never cut.
  const size_t count = RuneCount(text);
  if (count < width) text.append(width - count, ' ');
  return text;
}

}  // namespace

std::string Config::usageText(bool showHidden) {
  // Has to come before the visits below, which go through flagSet_. Calling it again does not
  // register the built-ins twice.
  Init();
  std::string out = Name + " is " + Synopsis + "\n\n";
  flagSet_->VisitAll([&](const FlagSet::Flag& flag) {
    if (!showHidden && isHidden(flag.Name)) return;
    const bool masked = isSensitive(flag.Name);
    std::string line =
        "  -" + flag.Name + "=" +
        Quote(masked ? kMasked : std::string_view(flag.DefValue));
    // A line of 12 gets 18 spaces; one of 31 is ended instead, and its usage text starts at the
    // same column on the next line.
    if (line.size() <= kUsageColumn) {
      line = padRight(std::move(line), kUsageColumn);
    } else {
      line.push_back('\n');
      line.append(kUsageColumn, ' ');
    }
    out.append(line).append(" ").append(flag.Usage).append("\n");
  });
  out += "\n  Flag";
  // Six characters of heading and 25 spaces make the 31 that stand before each value.
  out.append(25, ' ');
  out += "Current value\n";
  out.append(44, '-');
  out += "\n";
  flagSet_->VisitAll([&](const FlagSet::Flag& flag) {
    if (!showHidden && isHidden(flag.Name)) return;
    const std::string value =
        isSensitive(flag.Name) ? std::string(kMasked) : flag.value->String();
    out.append("  -")
        .append(padRight(flag.Name, kNameWidth))
        .append(" ")
        .append(Quote(value))
        .append("\n");
  });
  return out;
}

void Config::Usage(bool showHidden) { Print(usageText(showHidden)); }

Result<std::string> Config::marshal(bool showHidden) {
  Init();
  JsonWriter writer;
  writer.BeginObject();
  writer.Key("name");
  writer.String(Name);
  writer.Key("version");
  writer.String(Version.text);
  if (!Synopsis.empty()) {
    writer.Key("synopsis");
    writer.String(Synopsis);
  }
  writer.Key("buildVersion");
  writer.String(BuildVersion);
  writer.Key("options");
  writer.BeginArray();
  flagSet_->VisitAll([&](const FlagSet::Flag& flag) {
    const bool hidden = isHidden(flag.Name);
    if (hidden && !showHidden) return;
    JsonWriter option;
    option.BeginObject();
    option.Key("name");
    option.String(flag.Name);
    option.Key("description");
    option.String(flag.Usage);
    option.Key("default");
    option.String(isSensitive(flag.Name) ? kMasked
                                         : std::string_view(flag.DefValue));
    // Without showHidden every option listed is public, so the scope would say nothing.
    if (showHidden) {
      option.Key("scope");
      option.String(hidden ? "hidden" : "public");
    }
    option.EndObject();
    writer.Raw(option.text());
  });
  writer.EndArray();
  writer.EndObject();
  return {writer.text() + "\n", Error()};
}

void Config::UsageJSON(bool showHidden, bool indent) {
  auto [json, err] = marshal(showHidden);
  if (err) fatal(err.message());
  Print(indent ? IndentJson(json) : json);
}

// Includes the hidden options, and so the scope of each one.
Result<std::string> Config::MarshalJSON() { return marshal(true); }

}  // namespace bc::config
