// The arvik program.
#include "archiver/front/entry.h"

int main(int argc, char** argv) { return arvik::archivermain(argc, argv); }
