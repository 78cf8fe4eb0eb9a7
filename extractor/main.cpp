// The ravlin program (ostrel when called by that name).
#include "extractor/front/entry.h"

int main(int argc, char** argv) { return ravlin::extractormain(argc, argv); }
