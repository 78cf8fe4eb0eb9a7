// Splicing default options from the environment in front of the command
// line.
#include "common/envargs.h"

#include <cstdlib>
#include <cstring>

namespace {

inline bool isspacebyte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipspace(const char* p) {
  while (isspacebyte(*p)) ++p;
  return p;
}

// The value of a variable from its first non-blank byte, or null when it is
// unset or blank.
const char* lookup(const char* var) {
  if (var == nullptr) return nullptr;
  const char* v = std::getenv(var);
  if (v == nullptr) return nullptr;
  v = skipspace(v);
  return *v != 0 ? v : nullptr;
}

// The closing quote of a quoted argument whose text starts at p: the next
// quote not preceded by a backslash (a backslash hides the byte after it),
// or the terminator.
template <typename Char>
Char* closingquote(Char* p) {
  while (*p != 0 && *p != '"') {
    if (*p == '\\' && p[1] != 0) ++p;
    ++p;
  }
  return p;
}

// Moves past one argument starting at p (not white space, not the end) and
// the white space after it; with split, terminates the argument in place,
// removes the backslashes of a quoted one and returns where it starts.
// tallyargs and the splitter share this, so their counts cannot differ.
template <bool split, typename Char>
Char* scanargument(Char*& p) {
  Char* start;
  if (*p == '"') {
    start = p + 1;
    Char* end = closingquote(start);
    p = (*end == '"') ? end + 1 : end;
    if constexpr (split) {
      *end = 0;
      // Every backslash goes; the byte after it stays.
      Char* out = start;
      for (Char* in = start; *in != 0; ++in) {
        if (*in == '\\') {
          ++in;
          if (*in == 0) break;
        }
        *out++ = *in;
      }
      *out = 0;
    }
  } else {
    start = p;
    while (*p != 0 && !isspacebyte(*p)) ++p;
    if (*p != 0) {
      if constexpr (split) *p = 0;
      ++p;
    }
  }
  while (isspacebyte(*p)) ++p;
  return start;
}

}  // namespace

int tallyargs(const char* text) {
  int n = 0;
  const char* p = text;
  while (*p != 0) {
    scanargument<false>(p);
    ++n;
  }
  return n;
}

int envargs(int& count, char**& vector, const char* firstvar, const char* secondvar) {
  const char* value = lookup(firstvar);
  if (value == nullptr) value = lookup(secondvar);
  if (value == nullptr) return ENVARGS_OK;

  std::size_t length = std::strlen(value);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return ENVARGS_NOMEMORY;
  std::memcpy(copy, value, length + 1);

  int n = tallyargs(copy);
  int old = count > 0 ? count : 0;
  char** nv = static_cast<char**>(std::malloc((static_cast<std::size_t>(n) + old + 1) * sizeof(char*)));
  if (nv == nullptr) {
    std::free(copy);
    return ENVARGS_NOMEMORY;
  }

  int k = 0;
  nv[k++] = old > 0 ? vector[0] : nullptr;
  char* p = copy;
  while (*p != 0) nv[k++] = scanargument<true>(p);
  for (int i = 1; i < old; ++i) nv[k++] = vector[i];
  nv[k] = nullptr;

  // The copy and the vector stay for the rest of the run: the arguments
  // point into them.
  count = k;
  vector = nv;
  return ENVARGS_OK;
}
