/*
 * Keeps a chosen word within a shared, read-only word map and looks its number up on demand. Set
 * checks each new word, while the factory functions make sure that the starting word belongs to
 * the map.
 */
#include "config/choose.h"

#include "core/base/fatal.h"

namespace bc::config {

Error StringChoose::Set(std::string_view word) {
  if (options_->find(word) == options_->end()) {
    return Error("value not allowed");
  }
  choice_ = std::string(word);
  return Error();
}

int64_t StringChoose::Int() const {
  const auto it = options_->find(choice_);
  // The constructor does not check its word, so a choice outside the map can reach this lookup.
  return it == options_->end() ? 0 : it->second;
}

StringChoose NewStringChoose(std::string_view defaultWord,
                             std::initializer_list<std::string_view> others) {
  auto options = std::make_shared<ChooseMap>();
  options->emplace(defaultWord, 0);
  // emplace keeps an existing key, so repeating the default or another word does no harm.
  for (const auto word : others) options->emplace(word, 0);
  return StringChoose(std::move(options), std::string(defaultWord));
}

std::unique_ptr<StringChoose> NewStringChooseMap(
    std::shared_ptr<const ChooseMap> options, std::string_view defaultWord) {
  // options must not be null, as it is dereferenced before any check.
  if (options->find(defaultWord) == options->end()) {
    fatal("Invalid StringChoose map default option [" +
          std::string(defaultWord) + "]");
  }
  return std::make_unique<StringChoose>(std::move(options),
                                        std::string(defaultWord));
}

std::unique_ptr<StringChoose> NewStringChooseMap(ChooseMap options,
                                                 std::string_view defaultWord) {
  // Delegating keeps the check of the default word in one place.
  return NewStringChooseMap(
      std::make_shared<const ChooseMap>(std::move(options)), defaultWord);
}

}  // namespace bc::config
