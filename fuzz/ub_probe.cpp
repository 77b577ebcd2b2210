// A harness that does undefined behaviour on purpose (a signed overflow) for
// the input "overflow". The sanitized builds must stop on it: a build whose
// sanitizer only prints and goes on would let a fuzz run or a test pass over
// the same fault in real code.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char trigger[] = "overflow";
  if (size < sizeof trigger - 1 || std::memcmp(data, trigger, sizeof trigger - 1) != 0) return 0;
  volatile int near_max = INT_MAX;
  int sum = near_max + static_cast<int>(size);  // overflows: size >= 8
  std::printf("went on after the overflow: %d\n", sum);
  return 0;
}
