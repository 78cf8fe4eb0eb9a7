// The include and exclude patterns indexed for selecting many names: the
// patterns without wildcards are looked up by hash.
#pragma once

#include <cstddef>
#include <vector>

#include "common/namelist.h"

namespace arvik {

struct Pattern;

class PatternIndex {
 public:
  PatternIndex() = default;
  // Indexes the patterns (which must outlive the index); empty texts are
  // never matched.
  PatternIndex(const Pattern* patterns, std::size_t count);
  // The lists refer to the texts' vectors, which a move keeps.
  PatternIndex(const PatternIndex&) = delete;
  PatternIndex& operator=(const PatternIndex&) = delete;
  PatternIndex(PatternIndex&&) = default;
  PatternIndex& operator=(PatternIndex&&) = default;

  // Whether some exclude pattern matches name.
  bool excluded(const char* name) const { return excludes_.list.matches(name); }
  // Whether some include pattern matches name, the -R ones on as many
  // trailing components of it as they have themselves.
  bool included(const char* name) const;

 private:
  // Patterns matched on the same part of a name; list refers to texts.
  struct Group {
    std::size_t slashes = 0;  // -R patterns: the slashes in each text
    std::vector<const char*> texts;
    NameList list;
  };
  Group includes_, excludes_;
  std::vector<Group> recursive_;  // one group per number of slashes
};

}  // namespace arvik
