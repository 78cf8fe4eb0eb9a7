// Reading a typed answer a line at a time, and the printable forms of the
// names that messages show.
#include "extractor/extract/answer.h"

#include <cstdio>
#include <cstring>

#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"

namespace ravlin {

bool readanswer(char* buffer, int size) {
  buffer[0] = '\0';
  if (std::fgets(buffer, size, stdin) == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  std::size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] != '\n') {
    int c;
    do c = std::getc(stdin);
    while (c != '\n' && c != EOF);
  }
  return true;
}

const char* shown(ExtractorState& st, const char* name) {
  return printablename(name, st.headers.printname);
}

const char* shownfield(ExtractorState& st, const char* name) {
  return padname(printablename(name, st.headers.printname), NAMECOLUMN);
}

}  // namespace ravlin
