// The verdict on an entry's data, for the coordinator's entries and the
// workers' alike.
#include "extractor/extract/verdict.h"

#include "common/aesstreams.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/output.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/status.h"

namespace ravlin {

// Checks run from strongest to weakest and the first failure returns ES_ERR at once, replacing
// status, which is a warning at worst; a bad authentication code therefore hides any CRC mismatch.
int entryverdict(ExtractorState& st, const EntryCheck& check, int status) {
  const bool quiet = st.options.quiet != 0;
  if (check.aes && check.code != AES_CODE_MATCHES) {
    // Only quiet mode needs the name here, so that the message says which entry failed.
    if (quiet) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%-22s ", shownfield(st, st.headers.filename));
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, " bad authentication code\n");
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "    (may instead be incorrect password)\n");
    return ES_ERR;
  }
  if (check.crcchecked && check.crc != check.expected) {
    if (quiet) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%-22s ", shownfield(st, st.headers.filename));
    // The casts match %lx where unsigned long is wider than 32 bits; a CRC of 0x1a2b prints as
    // 00001a2b.
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, " bad CRC %08lx  (should be %08lx)\n", static_cast<unsigned long>(check.crc),
         static_cast<unsigned long>(check.expected));
    if (check.encrypted) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "    (may instead be incorrect password)\n");
    return ES_ERR;
  }
  if (check.testing) {
    // An earlier warning survives a clean extra field, since the worse status wins; " OK" is not
    // written here.
    if (!check.extra.empty()) return worse(status, testextrafield(st, check.extra));
    if (!quiet) msgf(st.console, 0, " OK\n");
    return status;
  }
  // After a warning no newline is written here.
  if (!quiet && status == ES_OK) msgf(st.console, 0, "\n");
  return status;
}

}  // namespace ravlin
