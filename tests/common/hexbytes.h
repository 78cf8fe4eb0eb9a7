// Hexadecimal test vectors as bytes, and bytes as hexadecimal for messages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Takes digits in pairs and drops an odd one at the end: "abc" gives the single byte 0xab. Input
// is not checked for other characters.
inline std::vector<unsigned char> unhex(std::string_view hex) {
  std::vector<unsigned char> out;
  // Setting bit 0x20 turns capitals into small letters: 'B' becomes 'b', giving 11.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

// Digits come out in lower case, so expected strings must be too.
inline std::string tohex(std::span<const unsigned char> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += DIGITS[b >> 4];
    s += DIGITS[b & 15];
  }
  return s;
}

inline std::span<const unsigned char> asbytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace testsupport
