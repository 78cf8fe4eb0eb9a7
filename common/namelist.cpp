// Name lists indexed by hash for their patterns without wildcards.
#include "common/namelist.h"

#include "common/wildmatch.h"

namespace {

// The 64-bit FNV-1a parameters; a narrower size_t would truncate them.
constexpr std::size_t fnvoffset = 14695981039346656037ull;
constexpr std::size_t fnvprime = 1099511628211ull;

// Only ASCII letters fold, as in the matcher.
inline unsigned char fold(unsigned char c, bool nocase) {
  return (nocase && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

bool literalname(std::string_view pattern, std::string& name) {
  name.clear();
  name.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      // The byte after a backslash is taken as it stands, so a\*b names a*b. On a false return
      // name holds the part before the lone backslash.
      if (++i == pattern.size()) return false;
    }
    name += pattern[i];
  }
  return true;
}

std::size_t NameKeyHash::operator()(std::string_view s) const {
  std::size_t h = fnvoffset;
  // Folding comes before mixing so that names NameKeyEqual calls equal hash alike, as the map
  // requires.
  for (char c : s) h = (h ^ fold(static_cast<unsigned char>(c), nocase)) * fnvprime;
  return h;
}

bool NameKeyEqual::operator()(std::string_view a, std::string_view b) const {
  // Folding keeps the length, so names of different sizes cannot be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(static_cast<unsigned char>(a[i]), nocase) !=
        fold(static_cast<unsigned char>(b[i]), nocase))
      return false;
  return true;
}

NameList::NameList(std::span<const char* const> patterns, bool nocase)
    : patterns_(patterns),
      nocase_(nocase),
      literals_(patterns.size(), NameKeyHash{nocase}, NameKeyEqual{nocase}) {
  std::string name;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (haswild(patterns[i])) {
      // Positions are pushed in rising order, which the early break in firstmatch relies on.
      wild_.push_back(i);
      continue;
    }
    if (!literalname(patterns[i], name)) continue;
    for (char& c : name) c = static_cast<char>(fold(static_cast<unsigned char>(c), nocase));
    literals_.try_emplace(name, i);  // the first position stays
  }
}

std::size_t NameList::firstmatch(const char* name) const {
  std::size_t first = nomatch;
  if (!literals_.empty()) {
    // The is_transparent members let the map search by string_view without building a std::string.
    auto found = literals_.find(std::string_view(name));
    if (found != literals_.end()) first = found->second;
  }
  // A real pattern before the literal one matches first.
  for (std::size_t position : wild_) {
    // With b*, a.c and *.c, the name a.c is found at 1; b* fails, and *.c at 2 is not tried.
    // Without a literal hit first is nomatch, the largest size_t, so no position stops the loop.
    if (position >= first) break;
    if (wildmatch(name, patterns_[position], nocase_)) return position;
  }
  return first;
}
