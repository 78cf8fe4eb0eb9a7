// Default options from the environment: the first of two variables that is
// set and not blank is split like a simple shell would and its arguments are
// put between the program name and the command-line arguments.
#pragma once

inline constexpr int ENVARGS_OK = 0;
// Memory ran out; count and vector are unchanged. The extractor reports
// "envargs:  cannot get memory for arguments" with the system error and ends
// with ES_MEM; the archiver calls fatal(AR_NOMEMORY, "Can't get memory for
// arguments").
inline constexpr int ENVARGS_NOMEMORY = 1;

// Replaces count and vector when a variable supplies arguments. The new
// vector and its strings are never released (they live as long as argv).
int envargs(int& count, char**& vector, const char* firstvar, const char* secondvar);

// Number of arguments in text by the same splitting rules; text must be
// non-empty and not start with white space.
int tallyargs(const char* text);
