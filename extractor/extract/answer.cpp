#include "extractor/extract/answer.h"

#include <cstdio>

#include "extractor/front/console.h"

namespace ravlin {

bool readanswer(char* buffer, int size) {
  buffer[0] = '\0';
  if (std::fgets(buffer, size, stdin) == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

const char* shown(ExtractorState& st, const char* name) {
  return printablename(name, st.headers.printname);
}

}  // namespace ravlin
