// Sends an event with a binary value from one packet manager to another over
// an in-memory transport, and prints what arrives.
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include <kiv/kiv_view.h>

int main() {
    // The transport: a queue of messages, each marked text or binary, as a
    // WebSocket carries them.
    std::deque<std::pair<bool, std::string>> wire;

    kiv::packet_manager sender;
    sender.set_encode_callback([&wire](bool is_binary, const std::shared_ptr<const std::string>& frame) {
        wire.emplace_back(is_binary, *frame);
    });

    kiv::packet_manager receiver;
    receiver.set_decode_callback([](const kiv::packet& p) {
        // `p` lives only during this call: keep p.get_message() to keep the data.
        // A view reads whatever shape the peer sent without inserting or
        // crashing: what is missing or of another kind reads as empty.
        const kiv::message_view args(p.get_message());
        const auto& photo = args[1]["photo"].get_binary();
        const std::string_view user = args[1].value("user", "someone");
        const std::string_view event = p.event_name().value_or("?");
        std::printf("received on %s, ack id %u: event \"%.*s\" from %.*s, photo of %zu bytes\n", p.get_nsp().c_str(),
                    p.get_pack_id(), static_cast<int>(event.size()), event.data(), static_cast<int>(user.size()),
                    user.data(), photo ? photo->size() : 0);
    });

    // ["share", {"user": "ann", "photo": <bytes>}] to the namespace /chat,
    // ack id 1, as an event (not an ack).
    const auto photo = std::make_shared<const std::string>(4096, '\xAB');
    kiv::packet event("/chat", kiv::array({"share", kiv::object({{"user", "ann"}, {"photo", photo}})}), 1, false);
    std::printf("sending %s\n", kiv::to_string(event).c_str());

    sender.encode(event);
    std::printf("sent %zu frames, the first: %s\n", wire.size(), wire.front().second.c_str());
    // The binary entry receives a binary exactly as the sender handed it out.
    for (; !wire.empty(); wire.pop_front()) {
        auto& [is_binary, frame] = wire.front();
        if (is_binary)
            receiver.put_binary(std::move(frame));
        else
            receiver.put_text(std::move(frame));
    }

    // A frame that cannot be read is reported and dropped; the receiver goes
    // on with the next one.
    for (const char* frame : {"45-[\"no count\"]", "42999999999999[\"ack id too big\"]", "hello"}) {
        if (receiver.put_text(frame) != kiv::frame_outcome::delivered)
            std::printf("dropped %s\n", frame);
    }
    return 0;
}
