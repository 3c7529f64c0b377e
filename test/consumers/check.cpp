// The round trip that each consumer runs, kept apart from main so that it
// can also be built into a shared library that links kiv.
#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_message.h>
#include <kiv/kiv_packet.h>
// The form that existing code uses must keep resolving as well.
#include <kiv_packet.h>

#include "check.h"

std::string consumer_round_trip(bool& ok) {
    const auto args = kiv::array({"installed"});
    kiv::packet out("/", args, 1, false);
    std::string frame;
    kiv::buffer_list binaries;
    out.accept(frame, binaries);

    kiv::packet in;
    in.parse(frame);
    ok = frame == "421[\"installed\"]" && kiv::equal(in.get_message(), args);
    return frame;
}
