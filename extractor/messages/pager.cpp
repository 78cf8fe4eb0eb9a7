// The built-in pager: its prompt and the terminal's height.
#include "extractor/messages/pager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>

#include "extractor/messages/messages.h"
#include "extractor/status.h"

namespace ravlin {

int screenlines() {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0) return ws.ws_row;
  return 24;
}

void morepause(ConsoleState& con, const char* prompt, int flags) {
  if (!con.atlinestart) writeall(2, "\n", 1);
  char shown[256];
  std::snprintf(shown, sizeof shown, prompt, con.linecount);
  std::fflush(stderr);
  writeall(2, shown, std::strlen(shown));
  int key;
  if (flags & 1) {
    // Only the paging keys count; a key that cannot be read (end of input)
    // continues, so the program never waits on a closed input.
    do {
      key = readkey(con.echo, 0);
    } while (key != -1 && key != '\r' && key != '\n' && key != ' ' && key != 'q' && key != 'Q');
  } else {
    key = readkey(con.echo, 0);
  }
  static constexpr char blank[] =
      "\r                                                         \r";
  writeall(2, blank, sizeof blank - 1);
  if (key == 'q' || key == 'Q') {
    std::exit(ES_OK);
  }
  con.atlinestart = 1;
}

}  // namespace ravlin
