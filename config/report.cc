/*
 * Turns the report switch's text into a format choice and renders which source set each option, as
 * JSON or as aligned text. SourceReport first copies the name, value and origin of every flag into
 * rows, masking sensitive values at that moment, so both output forms print from the same masked
 * data. The entries that were not applied follow in a second section, masked while they are
 * written.
 */
#include "config/report.h"

#include "config/config.h"
#include "config/json_writer.h"
#include "config/quote.h"
#include "config/values.h"

namespace bc::config {

Error ReportFormat::Set(std::string_view text) {
  if (text == "text") {
    kind_ = Text;
    return Error();
  }
  if (text == "json") {
    kind_ = Json;
    return Error();
  }
  // The two format words are tried before the boolean words, so true means Text and false means
  // Off. A text that is none of these leaves the earlier choice as it was.
  auto [on, err] = ParseBool(text);
  if (err) return Error("value not allowed (true, false, text or json)");
  kind_ = on ? Text : Off;
  return Error();
}

std::string ReportFormat::String() const {
  switch (kind_) {
    case Text:
      return "text";
    case Json:
      return "json";
    case Off:
      break;
  }
  return "false";
}

namespace {

constexpr std::string_view kMasked = "<sensitive>";

// Pads the left part to `column`, or starts the right part two spaces after
// a longer one.
void appendColumns(std::string& out, std::string_view left,
                   std::string_view right, size_t column) {
  out.append(left);
  // With a column of 44, a left part of 15 characters gets 29 spaces. One of 44 or more gets 2,
  // which also keeps the unsigned subtraction from wrapping.
  out.append(left.size() < column ? column - left.size() : 2, ' ');
  out.append(right).push_back('\n');
}

}  // namespace

std::string Config::SourceReport(bool json) const {
  struct Row {
    std::string name, value, source;
  };
  std::vector<Row> rows;
  flagSet_->VisitAll([&](const FlagSet::Flag& flag) {
    rows.push_back(
        {flag.Name,
         isSensitive(flag.Name) ? std::string(kMasked) : flag.value->String(),
         originOf(flag.Name)});
  });
  // An entry without a name has no option to look up. Both output forms leave its value out as
  // well.
  const auto shown = [&](const NotApplied& entry) {
    return !entry.name.empty() && isSensitive(entry.name) ? std::string(kMasked)
                                                          : entry.value;
  };

  if (json) {
    JsonWriter w;
    w.BeginObject();
    w.Key("options");
    w.BeginArray();
    for (const Row& row : rows) {
      w.BeginObject();
      w.Key("name");
      w.String(row.name);
      w.Key("value");
      w.String(row.value);
      w.Key("source");
      w.String(row.source);
      w.EndObject();
    }
    w.EndArray();
    w.Key("notApplied");
    w.BeginArray();
    for (const NotApplied& entry : notApplied_) {
      w.BeginObject();
      w.Key("origin");
      w.String(entry.origin);
      if (!entry.name.empty()) {
        w.Key("option");
        w.String(entry.name);
        w.Key("value");
        w.String(shown(entry));
      }
      w.Key("reason");
      w.String(entry.reason);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.text() + "\n";
  }

  std::string out = "Options, with the source that set each:\n";
  for (const Row& row : rows) {
    // Quote escapes line breaks, so a value cannot spill over into a second row.
    appendColumns(out, "  -" + row.name + "=" + Quote(row.value), row.source,
                  44);
  }
  out.append("\nEntries not applied:\n");
  if (notApplied_.empty()) out.append("  none\n");
  for (const NotApplied& entry : notApplied_) {
    out.append("  ").append(entry.origin).append(": ");
    if (!entry.name.empty()) {
      out.append("-")
          .append(entry.name)
          .append("=")
          .append(Quote(shown(entry)));
      out.append(": ");
    }
    out.append(entry.reason).push_back('\n');
  }
  return out;
}

}  // namespace bc::config
