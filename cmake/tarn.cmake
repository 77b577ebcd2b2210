# tarn_library(NAME DEPS...): one static library from every .cpp in the current folder
# (and its linux/ subfolder, when there is one), linked to the layers it names.
function(tarn_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  if(NOT sources)
    # A folder whose code has not been written yet still gives a linkable library.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
  target_compile_options(${name} PRIVATE ${TARN_FUZZ_COVERAGE})
  tarn_precompile_library_headers(${name})
endfunction()

# tarn_precompile_library_headers(NAME): with TARN_PRECOMPILE_HEADERS, the
# standard headers the code base includes most and nlohmann-json are parsed
# once a library rather than once a file: about a third of a library file's
# compile. Off by default for the same reason as the test programs' below.
function(tarn_precompile_library_headers name)
  if(NOT TARN_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${name} PRIVATE
    <algorithm> <array> <atomic> <chrono> <cstdint> <deque> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <set> <span> <string> <string_view> <system_error> <thread> <vector> <nlohmann/json.hpp>)
  tarn_pch_without_time_stamp(${name})
endfunction()

# No time stamp in a header's image, so ccache can tell it by content.
function(tarn_pch_without_time_stamp name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# tarn_test(NAME DEPS...): one GoogleTest executable from every .cpp in the current folder.
function(tarn_test name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARGN} tarn_build_paths GTest::gtest_main GTest::gmock)
  tarn_precompile_test_headers(${name})
  include(GoogleTest)
  # A bound for a test that hangs, far past what a busy machine needs: the
  # sanitized builds run several times slower.
  set(timeout 120)
  if(TARN_SANITIZE)
    set(timeout 300)
  elseif(TARN_TSAN)
    set(timeout 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# tarn_precompile_test_headers(NAME): with TARN_PRECOMPILE_HEADERS, the headers
# nearly every test file includes (GoogleTest, GoogleMock, nlohmann-json) are
# parsed once a program rather than once a file: about a quarter of a test
# file's compile. Off by default, so that an ordinary build still shows a file
# that forgot one of them. For ccache to keep such files, set
# CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/test does). The image
# still records the build folder's path, so in another checkout these files
# miss the cache even though their own text is the same.
function(tarn_precompile_test_headers name)
  if(NOT TARN_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  tarn_pch_without_time_stamp(${name})
endfunction()

# tarn_build_paths_library(): where this build puts its programs and the
# checkout it came from (support/build_paths.hpp), for the tests and the
# benchmarks, in one small file generated into the build folder. Passed as
# flags they would make every test file's compile differ from one checkout to
# the next, and a second checkout (CI's fresh clone) would miss the cache.
function(tarn_build_paths_library)
  if(TARGET tarn_build_paths)
    return()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/build_paths.cpp.in ${PROJECT_BINARY_DIR}/generated/build_paths.cpp @ONLY)
  add_library(tarn_build_paths STATIC ${PROJECT_BINARY_DIR}/generated/build_paths.cpp)
  target_include_directories(tarn_build_paths PUBLIC ${PROJECT_SOURCE_DIR}/tests)
endfunction()
