// The command-line walk of the archiver and its helpers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "archiver/state.h"

namespace arvik {

// Asks "Enter password: " (verify false) or "Verify password: " on the
// terminal without echo into buffer (at most size - 1 characters); fatal
// when there is no terminal, or when the input ends at the question (as no
// password, or a failed verification). Returns 0.
int askpassword(ArchiverState& st, bool verify, char* buffer, std::size_t size);
// name with ".zip" added when its last component has no "." (unless -A).
std::optional<std::string> defaultsuffix(const ArchiverState& st, const char* name);
// Makes standard output the archive; fatal when it is a terminal.
void archivetostdout(ArchiverState& st);

// Walks st.run.argv once, left to right: options, the archive (read at
// once), names (collected at once). Returns when the walk ends; every
// refusal ends the program through fatal.
void walkarguments(ArchiverState& st);
// The checks after the walk, in order; refusals end in fatal.
void checkarguments(ArchiverState& st);

}  // namespace arvik
