// How a fuzzer or a fake says, without GoogleTest, that the code under test went wrong without crashing.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace korva::test {

inline void require(bool holds, const char* invariant) {
    if (holds)
        return;
    std::fprintf(stderr, "broken invariant: %s\n", invariant);
    std::abort();
}

} // namespace korva::test
