// A view of the message of a packet that is freed at once would outlive it.
#include <string>
#include <string_view>

#include <kiv/kiv_packet.h>
#include <kiv/kiv_view.h>

kiv::packet decoded(const std::string& frame) {
    kiv::packet p;
    p.parse(frame);
    return p;
}

std::string event_name(const std::string& frame) {
#ifdef KIV_COMPILE_FAIL
    kiv::message_view args(decoded(frame).get_message());
#else
    const kiv::packet p = decoded(frame);
    kiv::message_view args(p.get_message());
#endif
    return std::string(args[0].get(""));
}
