#pragma once
// What a fuzz target checks beyond "no crash". A broken promise names itself on standard error before the
// process stops, so that the test run can say which check failed on which input.

#include <cstdio>

[[noreturn]] inline void fuzz_oracle_failed(const char* where, const char* what) {
  std::fprintf(stderr, "oracle: %s: expected %s\n", where, what);
  std::fflush(stderr);
  __builtin_trap();
}

#define FUZZ_STRINGIFY_(x) #x
#define FUZZ_STRINGIFY(x) FUZZ_STRINGIFY_(x)
#define FUZZ_EXPECT(condition)                                                                   \
  do {                                                                                           \
    if (!(condition)) fuzz_oracle_failed(__FILE__ ":" FUZZ_STRINGIFY(__LINE__), #condition);     \
  } while (0)
