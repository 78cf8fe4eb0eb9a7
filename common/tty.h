// Password and key input from the controlling terminal, with echo switched
// off meanwhile and switched back on by echoon on every way out (including
// the programs' signal handlers).
#pragma once

#include <csignal>
#include <cstddef>

#include <termios.h>

// The echo-restore slot, one per program in its state record. fd is the
// terminal whose settings were changed, or -1; restore holds the settings
// to put back, saved before anything was changed, so that echoon needs
// nothing but one tcsetattr and is safe in a signal handler.
struct EchoSlot {
  volatile std::sig_atomic_t fd = -1;
  struct termios restore {};
};

// Asks with prompt on standard error and reads a line from /dev/tty without
// echo into buffer (at most size - 1 bytes, terminated, newline dropped). A
// line that does not fit is refused with "(line too long--try again)" and
// asked again. Returns buffer, or null when the terminal cannot be opened or
// a read from it returns no byte (end of input such as Ctrl-D, or an error):
// such a line counts as not entered, so nothing half-typed is ever taken as
// a password.
char* readpassword(EchoSlot& slot, const char* prompt, char* buffer, std::size_t size);

// Records fd in the slot and switches its echo off.
void echooff(EchoSlot& slot, int fd);
// Switches echo back on for the recorded descriptor and empties the slot;
// does nothing when the slot is empty. Async-signal-safe; may be called more
// than once.
void echoon(EchoSlot& slot);

// One key press from fd, unbuffered and without echo, as a signed char
// widened to int; -1 when nothing could be read.
int readkey(EchoSlot& slot, int fd);
