// The reference engine's side of digest_diff_fuzzer. Compiled like the
// copies in fuzz/reference/ (their include directory first, `bc` renamed),
// so every bc:: below is the frozen engine's.
#include <exception>

#include "core/digest/digest.h"
#include "core/digest/mssql/custom_digest.h"
#include "core/digest/mysql/custom_digest.h"
#include "core/digest/pgsql/custom_digest.h"
#include "fuzz/digest_diff.h"

namespace digest_diff::reference {

// Takes the same steps in the same order as install() in digest_diff_fuzzer.cc, since configure()
// compares the two returned strings and aborts when they differ.
std::string Install(const Settings& settings) {
  namespace d = bc::digest;
  d::ResetSettingsForTesting();
  if (settings.prefixes) d::SetCollapsibleIdPrefix(*settings.prefixes);
  // A present but empty list still reaches the setter, as with the "defaults" set; "fuzzer-2" has
  // no list, so the call is skipped.
  if (settings.stopwords) d::SetStopwords(*settings.stopwords);
  std::string errors;
  for (const auto& e : settings.expressions) {
    bc::Error err;
    switch (e.kind) {
      case Expression::kColumns:
        err = d::SetColumnStripRegexp(e.text, e.verbs);
        break;
      case Expression::kTables:
        err = d::SetTablesStripRegexp(e.text);
        break;
      case Expression::kWhere:
        err = d::SetWhereClauseStripRegexp(e.text);
        break;
      case Expression::kPreserve:
        err = d::SetPreserveLiteralRegexp(e.text);
        break;
    }
    // A rejected expression does not end the loop: its text is kept and the later ones are still
    // installed.
    if (err) errors += err.message() + "\n";
  }
  if (!settings.triggers.empty()) {
    d::SetDigestFlagTriggers(settings.triggerFlags, settings.triggers);
  }
  return errors;
}

// Called for each input after configure(), so one input's limit does not carry over to the next.
void SetMaxDigestLength(int64_t limit) { bc::digest::MaxDigestLength = limit; }

Outcome Run(Entry entry, std::string_view query, uint32_t flags,
            std::span<const std::string> delimiters) {
  namespace d = bc::digest;
  // The engine gets a writable span, so it works on this copy, which must live until the digest is
  // copied into `out`.
  std::string buffer(query);
  const std::span<char> span(buffer.data(), buffer.size());
  Outcome out;
  try {
    d::DigestResult r;
    switch (entry) {
      case Entry::kMssql:
        r = d::mssql::CustomDigest(span, flags, delimiters);
        break;
      case Entry::kMysql:
        r = d::mysql::CustomDigest(span, flags, delimiters);
        break;
      case Entry::kPgsql:
        r = d::pgsql::CustomDigest(span, flags, delimiters);
        break;
      case Entry::kDigest:
        r = d::Digest(span, flags, delimiters);
        break;
    }
    out.digest = r.digest;
    out.verb = std::move(r.verb);
    for (auto& tag : r.tags) {
      out.tags.emplace_back(std::move(tag.Name), std::move(tag.Value));
    }
    out.comments = std::move(r.comments);
    out.truncated = r.truncated;
  } catch (const std::exception& e) {
    // Once this is set, same() compares only the two fault marks and ignores the other fields.
    out.faulted = true;
    out.fault = e.what();
  }
  return out;
}

// Exceptions pass through here; referenceVerbOf() turns them into comparable text.
std::string Verb(std::string_view text) { return bc::digest::GetVerb(text); }

}  // namespace digest_diff::reference
