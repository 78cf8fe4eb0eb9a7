// The run's input and output buffers, made on first demand.
#include "extractor/reading/buffers.h"

#include <new>

namespace ravlin {

int allocbuffers(ExtractorState& st) {
  if (!st.input.inbuf) {
    st.driver.inbufstore.reset(new (std::nothrow) unsigned char[INPUT_BUFFER_SIZE + INBUFHOLD]);
    st.input.inbuf = st.driver.inbufstore.get();
  }
  if (!st.driver.outbuf) {
    st.driver.outbufstore.reset(new (std::nothrow) unsigned char[OUTPUT_BUFFER_SIZE + 1]);
    st.driver.outbuf = st.driver.outbufstore.get();
  }
  return (st.input.inbuf && st.driver.outbuf) ? ES_OK : ES_MEM;
}

}  // namespace ravlin
