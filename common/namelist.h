// A list of name patterns indexed for matching many names: patterns without
// wildcard characters are looked up by hash, only the others are matched one
// by one. The answers are those of matching every pattern with wildmatch.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Hash and comparison of names under one case rule; the keys a NameList
// stores are folded already, so folding both sides gives the same answers.
struct NameKeyHash {
  using is_transparent = void;
  bool nocase = false;
  std::size_t operator()(std::string_view s) const;
};
struct NameKeyEqual {
  using is_transparent = void;
  bool nocase = false;
  bool operator()(std::string_view a, std::string_view b) const;
};

class NameList {
 public:
  static constexpr std::size_t nomatch = static_cast<std::size_t>(-1);

  NameList() = default;
  // Indexes the patterns (zero-terminated; they must outlive the list) for
  // matching with or without folding ASCII letters.
  NameList(std::span<const char* const> patterns, bool nocase);

  // The position of the first pattern that matches the whole name, or
  // nomatch.
  std::size_t firstmatch(const char* name) const;
  bool matches(const char* name) const { return firstmatch(name) != nomatch; }
  // How many patterns are matched one by one for every name: the cost of a
  // lookup grows with this, never with the literal names.
  std::size_t patternsmatchedinturn() const { return wild_.size(); }

 private:
  std::span<const char* const> patterns_;
  bool nocase_ = false;
  // The names the patterns without wildcards stand for, each with the first
  // position that names it.
  std::unordered_map<std::string, std::size_t, NameKeyHash, NameKeyEqual> literals_;
  std::vector<std::size_t> wild_;  // positions of real patterns, ascending
};

// The one name a pattern without wildcard characters matches: its bytes
// with the escaping backslashes taken out. false for a pattern that ends in
// a lone backslash, which matches no name at all.
bool literalname(std::string_view pattern, std::string& name);
