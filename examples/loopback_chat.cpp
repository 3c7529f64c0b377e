// Sends an event with a binary value from one packet manager to another over
// an in-memory transport, and prints what arrives.
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kiv_packet.h"
#include "kiv_view.h"

int main() {
    // The transport: a queue of frames. Text frames travel as they are;
    // binary frames carry the byte 0x04 in front, by which the receiving
    // manager tells them apart.
    std::deque<std::string> wire;

    kiv::packet_manager sender;
    sender.set_encode_callback([&wire](bool is_binary, const std::shared_ptr<const std::string>& frame) {
        wire.push_back(is_binary ? '\x04' + *frame : *frame);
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
        // A binary keeps every byte of its frame, the transport's leading
        // 0x04 included: the photo is what follows it.
        std::printf("received on %s, ack id %u: event \"%.*s\" from %.*s, photo of %zu bytes\n", p.get_nsp().c_str(),
                    p.get_pack_id(), static_cast<int>(event.size()), event.data(), static_cast<int>(user.size()),
                    user.data(), photo ? photo->size() - 1 : 0);
    });

    // ["share", {"user": "ann", "photo": <bytes>}] to the namespace /chat,
    // ack id 1, as an event (not an ack).
    auto photo = std::make_shared<const std::string>(4096, '\xAB');
    auto details = kiv::object_message::create();
    details->get_map()["user"] = kiv::string_message::create(std::string("ann"));
    details->get_map()["photo"] = kiv::binary_message::create(photo);
    auto args = kiv::array_message::create();
    args->get_vector().push_back(kiv::string_message::create(std::string("share")));
    args->get_vector().push_back(details);
    kiv::packet event("/chat", args, 1, false);

    sender.encode(event);
    std::printf("sent %zu frames, the first: %s\n", wire.size(), wire.front().c_str());
    for (; !wire.empty(); wire.pop_front())
        receiver.put_payload(wire.front());

    // A frame whose header numbers cannot be read raises the standard number
    // exceptions; the receiver goes on with the next frame.
    for (const char* frame : {"45-[\"no count\"]", "42999999999999[\"ack id too big\"]"}) {
        try {
            receiver.put_payload(frame);
        } catch (const std::invalid_argument& e) {
            std::printf("dropped %s: unreadable number (%s)\n", frame, e.what());
        } catch (const std::out_of_range& e) {
            std::printf("dropped %s: number out of range (%s)\n", frame, e.what());
        }
    }
    return 0;
}
