// Arbitrary bytes as a message on the Redis channel: reading never crashes
// or reads past the message (AddressSanitizer, whose allocation limit also
// catches a length taken on trust), and a message read as a broadcast is
// written back, from what was read and its sender, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "redis/channel_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kiv::redis::detail::decoded_message message;
    // The sender "own" is skipped unread; any other is read whole.
    const auto status = kiv::redis::detail::decode_message(bytes, "own", message);
    if (status != kiv::redis::detail::message_status::read)
        return 0;
    // Read, it holds a sender: its length after the magic and the version.
    std::size_t sender_length = 0;
    for (std::size_t i = 5; i < 9; ++i)
        sender_length = (sender_length << 8) | static_cast<unsigned char>(bytes[i]);
    const std::string_view sender = bytes.substr(9, sender_length);
    if (kiv::redis::detail::encoded_size(sender, message.to, message.frames) != size ||
        kiv::redis::detail::encode_message(sender, message.to, message.frames) != bytes) {
        std::fprintf(stderr, "a message read as a broadcast is not written back the same\n");
        std::abort();
    }
    return 0;
}
