// Arbitrary sequences of text and binary messages into a manager's text and
// binary entries: every packet they deliver goes through accept unchanged
// and a second manager reads it back equal.
//
// The input is split at new lines; a line that begins with "b" is a binary
// message of the bytes after it, any other line a text message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<kiv_test::transport_message> messages;
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        const bool is_binary = !line.empty() && line[0] == 'b';
        messages.push_back({is_binary, is_binary ? line.substr(1) : line});
        start = end + 1;
    }
    const kiv_test::relay_outcome outcome = kiv_test::relay(messages);
    if (!outcome.mismatch.empty()) {
        std::fprintf(stderr, "relay failed: %s\n", outcome.mismatch.c_str());
        std::abort();
    }
    return 0;
}
