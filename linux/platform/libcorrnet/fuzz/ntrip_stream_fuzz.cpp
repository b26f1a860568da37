// The caster's answer is outside input: feed arbitrary bytes, in arbitrary
// splits, and check that the parser neither misbehaves nor invents payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../src/ntrip_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 17 + 1;
  corrnet::NtripStream s;
  std::string out;
  size_t total_in = 0;
  for (size_t i = 1; i < size; i += step) {
    size_t n = size - i < step ? size - i : step;
    total_in += n;
    s.feed(reinterpret_cast<const char *>(data + i), n, out);
    if (out.size() > total_in) abort();
  }
  return 0;
}
