// The wildcard matcher shared by both programs.
#include "common/wildmatch.h"

namespace {

// Only ASCII letters fold: names are bytes, not text in some locale.
inline unsigned fold(unsigned char c, bool nocase) {
  return (nocase && c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

int matchpart(const char* pattern, const char* name, bool nocase) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  for (;;) {
    unsigned char pc = *p;
    if (pc == 0) return *s == 0 ? MATCH_YES : MATCH_NO;

    if (pc == '?') {
      if (*s == 0) return MATCH_NO;
      ++p;
      ++s;
      continue;
    }

    if (pc == '*') {
      if (p[1] == 0) return MATCH_YES;
      // When the rest cannot match any suffix from here, no earlier star can
      // make it match either: MATCH_ABORT travels straight out.
      for (; *s != 0; ++s) {
        int r = matchpart(reinterpret_cast<const char*>(p + 1), reinterpret_cast<const char*>(s),
                          nocase);
        if (r != MATCH_NO) return r;
      }
      return MATCH_ABORT;
    }

    if (pc == '[') {
      if (*s == 0) return MATCH_NO;
      ++p;
      bool negate = (*p == '!' || *p == '^');
      if (negate) ++p;
      // The closing bracket; a ] right at the start closes an empty set.
      const unsigned char* close = p;
      while (*close != 0 && *close != ']') {
        if (*close == '\\') {
          ++close;
          if (*close == 0) break;
        }
        ++close;
      }
      if (*close != ']') return MATCH_NO;

      unsigned c = fold(*s, nocase);
      bool escape = (*p == '-');  // a leading - is a plain member
      int rangestart = -1;        // pending range start, -1 for none
      bool matched = false;
      for (const unsigned char* m = p; m < close; ++m) {
        if (!escape && *m == '\\') {
          escape = true;
          continue;
        }
        if (!escape && *m == '-') {
          rangestart = m[-1];
          continue;
        }
        if (m[1] == '-') {
          // Only the start of a range; the - that follows records it.
          escape = false;
          rangestart = -1;
          continue;
        }
        int first = rangestart >= 0 ? rangestart : *m;
        for (int b = first; b <= *m; ++b) {
          if (fold(static_cast<unsigned char>(b), nocase) == c) {
            matched = true;
            break;
          }
        }
        if (matched) break;
        escape = false;
        rangestart = -1;
      }
      if (matched == negate) return MATCH_NO;
      p = close + 1;
      ++s;
      continue;
    }

    if (pc == '\\') {
      ++p;
      if (*p == 0) return MATCH_NO;
      pc = *p;
    }
    if (fold(pc, nocase) != fold(*s, nocase) || *s == 0) return MATCH_NO;
    ++p;
    ++s;
  }
}

bool wildmatch(const char* name, const char* pattern, bool nocase) {
  return matchpart(pattern, name, nocase) == MATCH_YES;
}

bool haswild(const char* pattern) {
  for (const char* p = pattern; *p != 0; ++p) {
    if (*p == '\\' && p[1] != 0) {
      ++p;
      continue;
    }
    if (*p == '*' || *p == '?' || *p == '[') return true;
  }
  return false;
}
