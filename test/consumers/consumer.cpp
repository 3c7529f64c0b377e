// A program that knows kiv only as an installed package.
#include <kiv_packet.h>

#include <cstdio>
#include <string>

int main() {
    auto args = kiv::array_message::create();
    args->get_vector().push_back(kiv::string_message::create(std::string("installed")));
    kiv::packet out("/", args, 1, false);
    std::string frame;
    kiv::buffer_list binaries;
    out.accept(frame, binaries);

    kiv::packet in;
    in.parse(frame);
    const bool ok = frame == "421[\"installed\"]" && in.get_message()->get_vector()[0]->get_string() == "installed";
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", frame.c_str());
    return ok ? 0 : 1;
}
