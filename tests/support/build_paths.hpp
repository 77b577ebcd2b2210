// Where this build puts its programs, and the checkout it was built from.
// They are defined in one small file generated into the build folder rather
// than passed to every test file as flags, so a test file compiles to the same
// text in every checkout and a second checkout reuses the compiler's cache.
#pragma once

namespace tarn::testing {

extern const char* const bin_dir;
extern const char* const source_dir;

}  // namespace tarn::testing
