// The invariant check of the fuzz targets: a broken invariant aborts with its line, which
// libFuzzer (and the regression runs) report as a finding like a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                \
    do {                                                                     \
        if (!(condition)) {                                                  \
            std::fprintf(stderr, "invariant broken at line %d\n", __LINE__); \
            std::abort();                                                    \
        }                                                                    \
    } while (false)
