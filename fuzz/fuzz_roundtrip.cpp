// A packet built from the input is either refused by accept, as its rules
// say, or goes through the decoder and a manager behind a loopback
// transport and comes out equal.
#include <cstdio>
#include <cstdlib>

#include "roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string mismatch = kiv_test::roundtrip(data, size).mismatch;
    if (!mismatch.empty()) {
        std::fprintf(stderr, "round trip failed: %s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
