#include "extractor/front/entry.h"

int main(int argc, char** argv) { return ravlin::extractormain(argc, argv); }
