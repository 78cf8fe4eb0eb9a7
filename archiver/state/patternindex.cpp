// The include and exclude patterns indexed for matching many names, in
// groups by the components of a name they match; those without wildcards are
// looked up by hash.
#include "archiver/state/patternindex.h"

#include <algorithm>
#include <cstring>

#include "archiver/state/collectstate.h"

namespace arvik {

namespace {

std::size_t slashes(const char* s) {
  return static_cast<std::size_t>(std::count(s, s + std::strlen(s), '/'));
}

// The trailing part of name that holds at most count slashes.
const char* lastcomponents(const char* name, std::size_t count) {
  const char* end = name + std::strlen(name);
  for (const char* p = end; p > name; --p) {
    if (p[-1] != '/') continue;
    if (count == 0) return p;
    --count;
  }
  return name;
}

}  // namespace

PatternIndex::PatternIndex(const Pattern* patterns, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Pattern& p = patterns[i];
    if (p.text.empty()) continue;
    if (p.kind == PK_EXCLUDE) {
      excludes_.texts.push_back(p.text.c_str());
    } else if (p.kind != PK_RECURSE) {
      includes_.texts.push_back(p.text.c_str());
    } else {
      std::size_t k = slashes(p.text.c_str());
      auto group = std::find_if(recursive_.begin(), recursive_.end(),
                                [k](const Group& g) { return g.slashes == k; });
      if (group == recursive_.end()) group = recursive_.insert(recursive_.end(), Group{k, {}, {}});
      group->texts.push_back(p.text.c_str());
    }
  }
  excludes_.list = NameList(excludes_.texts, false);
  includes_.list = NameList(includes_.texts, false);
  for (Group& g : recursive_) g.list = NameList(g.texts, false);
}

bool PatternIndex::included(const char* name) const {
  if (includes_.list.matches(name)) return true;
  for (const Group& g : recursive_)
    if (g.list.matches(lastcomponents(name, g.slashes))) return true;
  return false;
}

}  // namespace arvik
