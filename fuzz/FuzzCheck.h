// The harnesses' assertion: a broken property stops the run with the reason, as a crash does.
#pragma once

#include <cstdio>
#include <cstdlib>

// Prints the failed condition's text and place, then the optional printf-style reason, then aborts
// so the fuzzer keeps the input as a crash. The leading "" lets the reason be omitted, and
// requires any given reason to start with a string literal; do-while(0) keeps a braceless if safe.
#define FUZZ_CHECK(condition, ...)                                                            \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, "" __VA_ARGS__);                                                   \
      std::fprintf(stderr, "\n");                                                             \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)
