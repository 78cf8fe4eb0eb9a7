// Start-up of the extractor: the state's initial values, the option parser,
// the usage and version screens, and the whole program's flow.
#pragma once

#include <cstddef>

#include "extractor/state.h"

namespace ravlin {

// Sets the state's non-zero initial values and installs the console
// routines. The state is freshly constructed.
void initstate(ExtractorState& st);
// Parses the options in front of the archive name. count and arguments come
// in as argc and argv; on a normal return arguments points at the archive
// name and count is the number of arguments behind it. After -h, the
// version screen or the usage of a bare command line: 0 with count -1;
// after any other usage screen: ES_USAGE.
int parseoptions(ExtractorState& st, int& count, char**& arguments);
// The usage screen of the current personality: ES_USAGE as error output
// when aserror, else ES_OK as normal output.
int showusage(ExtractorState& st, int aserror);
void showversion(ExtractorState& st);
// Copies the options the console reads (-t, -M) into it; the option
// parsers call it wherever those may have changed before a message.
void mirrorconsole(ExtractorState& st);
// Compares at most n characters, folding upper-case letters: -1, 0 or 1.
int caselesscmp(const char* a, const char* b, std::size_t n);
// Splits the arguments behind the archive name (args[0..count)) into the
// include list, the exclude list and the extraction directory; ES_OK or
// ES_USAGE. An include count of 0 means every entry is included.
int splitarguments(ExtractorState& st, int count, char** args);
// Personality, environment, options, lists, then the archive driver;
// returns the exit status. Installs the signal handler on st.
int extractorrun(ExtractorState& st, int argc, char** argv);

}  // namespace ravlin
