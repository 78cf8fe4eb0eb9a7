// The options of the list personality (ostrel, ravlin -Z): the format,
// the header and totals asked for or refused, and the letters it shares
// with the extractor.
#include "extractor/front/listoptions.h"

#include <unistd.h>

#include "extractor/front/options.h"
#include "extractor/front/streamarchive.h"
#include "extractor/state/liststate.h"

namespace ravlin {

namespace {

// A header or totals request: -1 not given, 0 negated, 1 asked for.
struct Request {
  int wanted = -1;
  bool on() const { return wanted == 1; }
  bool notoff() const { return wanted != 0; }
  bool given() const { return wanted != -1; }
};

}  // namespace

int listopts(ExtractorState& st, int& count, char**& arguments) {
  OptionsState& o = st.options;
  int negations = 0;
  bool error = false;
  Request header, totals;

  // Step past the program name.
  --count;
  ++arguments;
  bool lonedash = false;  // stands for standard input when no archive follows
  for (; count > 0 && arguments[0][0] == '-'; --count, ++arguments) {
    if (isstdinname(arguments[0])) lonedash = true;
    for (const char* p = arguments[0] + 1; *p; ++p) {
      const bool negated = negations > 0;
      switch (*p) {
        case '-':
          ++negations;
          continue;
        case '1': o.listformat = negated ? -2 : LF_NAMES; break;
        case '2': o.listformat = negated ? -2 : LF_NAMESPLUS; break;
        case 's': o.listformat = negated ? -2 : LF_SHORT; break;
        case 'm': o.listformat = negated ? -2 : LF_MEDIUM; break;
        case 'l': o.listformat = negated ? -2 : LF_LONG; break;
        case 'v': o.listformat = negated ? -2 : LF_VERBOSE; break;
        case 'h':
          header.wanted = negated ? 0 : 1;
          if (!negated && o.listformat == -1) o.listformat = LF_NONE;
          break;
        case 't':
          totals.wanted = negated ? 0 : 1;
          if (!negated && o.listformat == -1) o.listformat = LF_NONE;
          break;
        case 'z': o.listcomment = negated ? 0 : 1; break;
        case 'T': o.stampmode = negated ? 0 : 1; break;
        case 'C': o.nocase = negated ? 0 : 1; break;
        case 'M': o.pager = negated ? 0 : 1; break;
        case 'Z':  // the personality switch; may stand anywhere
          continue;
        default:
          error = true;
          continue;
      }
      negations = 0;
    }
  }

  mirrorconsole(st);
  if (count <= 0 && lonedash) takestdinname(count, arguments);
  if (count <= 0 || error) {
    count = -1;
    return showusage(st, error ? 1 : 0);
  }
  // arguments stands at the archive name; count becomes what follows it.
  --count;
  const bool namesfollow = count > 0;

  o.quiet = 0;
  if (o.pager && !isatty(1)) o.pager = 0;
  if (o.listformat < 0 || (o.listformat == LF_NONE && namesfollow)) o.listformat = LF_SHORT;

  int listheader = 0, listtotals = 0;
  switch (o.listformat) {
    case LF_NAMES:
      o.listcomment = 0;
      break;
    case LF_SHORT:
    case LF_MEDIUM:
    case LF_LONG:
      listheader = header.notoff() && !(namesfollow && !header.given());
      listtotals = totals.notoff() && !(namesfollow && !totals.given());
      break;
    case LF_VERBOSE:
      listheader = header.notoff();
      listtotals = totals.on();
      break;
    default:  // only -h/-t, or names with them allowed
      listheader = header.on();
      listtotals = totals.on();
      break;
  }
  st.list.listheader = listheader;
  o.testonly = listtotals;
  mirrorconsole(st);
  return ES_OK;
}

}  // namespace ravlin
