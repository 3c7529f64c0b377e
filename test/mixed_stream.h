// The packets a chat client sends, as one reproducible stream: chat events
// with ack ids, acks (some carrying a binary), and binary events with 1 to 3
// attachments of 0 bytes to 64 KiB. The WebSocket load test and benchmark
// send it.
#ifndef KIV_MIXED_STREAM_H
#define KIV_MIXED_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>

namespace kiv_test {

class mixed_stream {
public:
    static constexpr std::size_t max_attachment = std::size_t{64} << 10;

    explicit mixed_stream(std::uint64_t seed) : rng_(seed) {
        pool_.resize(2 * max_attachment);
        for (char& c : pool_)
            c = static_cast<char>(rng_());
    }

    // Packet `seq` of the stream; each carries its number, so that a packet
    // returned in the wrong place never compares equal.
    kiv::packet next(int seq) {
        const char* nsp = seq % 3 == 0 ? "/" : "/chat";
        const unsigned kind = rng_() % 20;
        if (kind < 12)
            return kiv::packet(nsp, chat(seq), seq, false);
        if (kind < 16) {
            auto args = kiv::array({"ok", seq});
            if (kind == 15)
                args->get_vector().push_back(kiv::make(attachment()));
            return kiv::packet(nsp, args, seq, true);
        }
        std::vector<std::shared_ptr<kiv::message>> files;
        const unsigned count = 1 + rng_() % 3;
        for (unsigned k = 0; k < count; ++k)
            files.push_back(kiv::object({{"name", "file" + std::to_string(k)}, {"data", attachment()}}));
        // Without an ack id, as an event that wants no answer.
        return kiv::packet(nsp, kiv::array({"upload", kiv::object({{"seq", seq}, {"files", kiv::array(files)}})}), -1,
                           false);
    }

private:
    std::shared_ptr<kiv::message> chat(int seq) {
        static const char* const users[] = {"ann", "bob", "chloé", "dmitri"};
        static const char* const texts[] = {"hi", "on my way \xF0\x9F\x9A\xB2", "\"quoted\"\nand a new line",
                                            "a longer line of chat, as people write when they explain something"};
        return kiv::array({"chat", kiv::object({{"user", users[rng_() % 4]},
                                                {"text", texts[rng_() % 4]},
                                                {"seq", seq},
                                                {"ts", 1703203200.5 + seq},
                                                {"read", seq % 2 == 0}})});
    }

    // Sizes spread over every power of two up to 64 KiB, with the ends (0
    // and exactly 64 KiB) now and then; the bytes are a random slice, so no
    // two attachments are alike.
    std::shared_ptr<const std::string> attachment() {
        const unsigned pick = rng_() % 32;
        std::size_t size;
        if (pick == 0)
            size = 0;
        else if (pick == 1)
            size = max_attachment;
        else
            size = rng_() % (std::size_t{2} << (rng_() % 16));
        return std::make_shared<const std::string>(pool_, rng_() % max_attachment, size);
    }

    std::mt19937_64 rng_;
    std::string pool_;
};

}  // namespace kiv_test

#endif
