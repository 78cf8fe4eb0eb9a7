// Names and passwords in the MS-DOS code page (IBM code page 850), and
// ISO 8859-1: one table for each direction, bytes below 0x80 unchanged.
#pragma once

// Code page 850 to ISO 8859-1; line-drawing characters become "+", "-" and
// the broken bar.
unsigned char cp850toiso(unsigned char c);
// ISO 8859-1 to code page 850, and 0x80-0x9F (Windows code page 1252's
// range) to their nearest MS-DOS forms, as MS-DOS tools stored passwords.
unsigned char isotocp850(unsigned char c);
