// Placeholder so the program links; replaced by the real routines.
#include "extractor/reading/input.h"

namespace ravlin {

int fillinput(ExtractorState& st) {
  st.input.incount = 0;
  return -1;
}

}  // namespace ravlin
