// A message tree built from the input goes through one manager, a loopback
// transport and a second manager, and must come out equal.
#include <cstdio>
#include <cstdlib>

#include "roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string mismatch = kiv_test::roundtrip_mismatch(data, size);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "round trip failed: %s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
