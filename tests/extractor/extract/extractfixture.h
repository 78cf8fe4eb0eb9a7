// A fresh extractor state for unit tests, with every message captured.
#pragma once

#include <memory>
#include <string>

#include "extractor/front/options.h"
#include "extractor/state.h"

namespace extracttest {

inline std::string& captured() {
  static std::string text;
  return text;
}

inline int capture(ravlin::ConsoleState&, const char* text, std::size_t length, unsigned) {
  captured().append(text, length);
  return 0;
}

inline std::unique_ptr<ravlin::ExtractorState> makestate() {
  auto st = std::make_unique<ravlin::ExtractorState>();
  ravlin::initstate(*st);
  st->console.message = capture;
  captured().clear();
  return st;
}

}  // namespace extracttest
