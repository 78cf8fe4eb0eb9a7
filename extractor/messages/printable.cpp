// Names from an archive made safe to show on a terminal, and padding by
// screen width.
#include "extractor/messages/printable.h"

#include <cstring>
#include <string_view>

#include "common/utf8.h"

namespace ravlin {

char* printablename(const char* name, char* buffer) {
  const bool utf8 = localeisutf8();
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t left = std::strlen(name);
  char* out = buffer;
  while (left > 0) {
    std::size_t taken;
    out += printablechar(p, left, out, taken, utf8, EncodedC1::ascontrol);
    p += taken;
    left -= taken;
  }
  *out = 0;
  return buffer;
}

char* padname(char* buffer, std::size_t columns) {
  std::size_t length = std::strlen(buffer);
  std::size_t width = screenwidth(std::string_view(buffer, length), localeisutf8());
  while (width < columns) {
    buffer[length++] = ' ';
    ++width;
  }
  buffer[length] = 0;
  return buffer;
}

}  // namespace ravlin
