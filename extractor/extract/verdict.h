// The verdict on an entry whose data came out whole: an authentication
// code or CRC that does not match (with the password hint when it was
// encrypted), or, when testing, the extra
// field's test or " OK", or the end of the progress line.
#pragma once

#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// What the verdict is drawn from.
struct EntryCheck {
  std::uint32_t crc = 0;       // of the data decoded
  std::uint32_t expected = 0;  // the header's
  bool encrypted = false;      // a bad CRC may then mean a wrong password
  bool aes = false;            // AES: the authentication code is checked first,
  int code = 0;                // its outcome (AES_CODE_MATCHES, ...),
  bool crcchecked = true;      // and the CRC only for AE-1
  bool testing = false;        // -t: the extra field is tested next
  std::span<const unsigned char> extra;  // the local extra field, or empty
};

// Writes the verdict on the current entry, whose status so far is status
// (a warning at worst); the status with the verdict's.
int entryverdict(ExtractorState& st, const EntryCheck& check, int status);

}  // namespace ravlin
