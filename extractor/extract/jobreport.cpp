// Reports of the workers' entries: the decoding errors, the disk-full
// question, the file's finish and the verdict, each as the coordinator
// writes them for its own entries.
#include "extractor/extract/jobreport.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/aesstreams.h"
#include "common/progress.h"
#include "common/records.h"
#include "common/tty.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/entryjob.h"
#include "extractor/extract/output.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/verdict.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"

namespace ravlin {

namespace {

// The job's name as the current entry's while it is reported: the block
// tests and the output messages name the entry through it.
class CurrentName {
 public:
  CurrentName(ExtractorState& st, const std::string& name) : st_(st), saved_(st.headers.filename) {
    std::memcpy(st_.headers.filename, name.c_str(), name.size() + 1);
  }
  CurrentName(const CurrentName&) = delete;
  CurrentName& operator=(const CurrentName&) = delete;
  ~CurrentName() { std::memcpy(st_.headers.filename, saved_.c_str(), saved_.size() + 1); }

 private:
  ExtractorState& st_;
  const std::string saved_;
};

// A nul-terminated copy of the job's name for the routines that take one.
std::vector<char> namecopy(const EntryJob& job) {
  std::vector<char> name(job.name.begin(), job.name.end());
  name.push_back('\0');
  return name;
}

EntryCheck jobcheck(const EntryJob& job, bool testing) {
  EntryCheck check;
  check.crc = job.crc;
  check.expected = job.expectedcrc;
  check.encrypted = job.encrypted;
  check.aes = job.aes;
  check.crcchecked = job.crcchecked;
  check.code = job.code;
  check.testing = testing;
  if (job.extralength > 0) check.extra = std::span<const unsigned char>(job.extra.get(), job.extralength);
  return check;
}

void decodefailed(ExtractorState& st, const EntryJob& job, char* name, MessageRoutine out) {
  const bool quiet = st.options.quiet != 0;
  if (job.result == INFLATE_INCOMPLETELIT || job.result == INFLATE_INCOMPLETEDIST) {
    const char* text = job.result == INFLATE_INCOMPLETELIT ? "(incomplete l-tree)  " : "(incomplete d-tree)  ";
    if (!quiet) out(st.console, text, std::strlen(text), MSG_ERROR);
  }
  const char* kind = job.result == INFLATE_NOMEMORY ? "not enough memory to " : "invalid compressed data to ";
  const char* what = methodverb(static_cast<unsigned>(job.method));
  if (!quiet)
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "\n  error:  %s%s\n", kind, what);
  else
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "  error:  %s%s %s\n", kind, what, shown(st, name));
}

int decodestatus(const EntryJob& job) { return job.result == INFLATE_NOMEMORY ? ES_MEMDECODE : ES_ERR; }

// Whether the decoder's failure is the report: not when an AES entry's
// authentication code failed, which the verdict reports instead.
bool decodereported(const EntryJob& job) {
  if (job.result == 0) return false;
  return job.result == INFLATE_NOMEMORY || !job.aes || job.code == AES_CODE_MATCHES;
}

// The report of a test job; the program ends on a read error as the
// single-threaded test does.
int reporttest(ExtractorState& st, EntryJob& job, MessageRoutine out) {
  if (job.readfailed) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  zipfile read error\n");
    echoon(st.console.echo);
    std::exit(ES_BADERR);
  }
  std::vector<char> name = namecopy(job);
  int status = ES_OK;
  if (decodereported(job)) {
    decodefailed(st, job, name.data(), out);
    status = decodestatus(job);
  } else {
    CurrentName current(st, job.name);
    status = entryverdict(st, jobcheck(job, true), ES_OK);
  }
  meterstop(st.console.meter);
  return status;
}

// The extraction's end once the file was made: the disk-full question,
// the decoding error, the finish, the truncation warning and the verdict.
int reportextraction(ExtractorState& st, EntryJob& job, char* name, MessageRoutine out, bool& ended) {
  ExtractState& ex = st.extract;
  int status = ES_OK;
  if (job.writefailed) diskfullquery(st);
  if (decodereported(job)) {
    decodefailed(st, job, name, out);
    status = decodestatus(job);
  }
  reportfinish(st, job.plan, job.finish);
  if (ex.diskfull == 1) {
    status = worse(status, ES_WARN);
  } else if (ex.diskfull == 2) {
    msgf(st.console, MSG_ERROR | MSG_FRESHLINE | MSG_ERRCLASS, "warning:  %s is probably truncated\n",
         shown(st, name));
    status = worse(status, ES_DISKFULL);
    ended = true;
    ex.workerended = 1;
  }
  if (status > ES_WARN) return status;
  return entryverdict(st, jobcheck(job, false), status);
}

// The report of an extraction job, with the job's output path as the
// current name and a disk-full state of its own.
int reportoutput(ExtractorState& st, EntryJob& job, MessageRoutine out, bool& ended) {
  if (job.readfailed) return reporttest(st, job, out);
  std::vector<char> name = namecopy(job);
  int status = ES_DISKFULL;
  {
    CurrentName current(st, job.name);
    const int diskfull = st.extract.diskfull;
    st.extract.diskfull = 0;
    if (job.made != 0) {
      outputfailed(st, name.data(), job.made);
    } else {
      if (!job.progress.empty()) out(st.console, job.progress.data(), job.progress.size(), 0);
      status = reportextraction(st, job, name.data(), out, ended);
    }
    if (!ended) st.extract.diskfull = diskfull;
  }
  meterstop(st.console.meter);
  return status;
}

}  // namespace

int reportjob(ExtractorState& st, EntryJob& job, MessageRoutine out, bool& ended) {
  return job.extracting ? reportoutput(st, job, out, ended) : reporttest(st, job, out);
}

}  // namespace ravlin
