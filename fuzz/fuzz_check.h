// A broken oracle is a finding: say which and abort, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

// Evaluates the condition once, in builds with NDEBUG too, and on failure prints its source text
// and place, then the caller's printf-style message, whose arguments are evaluated only then. The
// do-while makes it one statement, so it can stand under an unbraced if.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "oracle failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);   \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
