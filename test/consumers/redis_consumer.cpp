// A program on the installed Redis adapter: with no Redis where it points,
// it starts, refuses to carry a broadcast of an event it encoded, and
// stops at once.
#include <iostream>
#include <memory>
#include <string>

#include <kiv/kiv_event.h>
#include <kiv/redis/adapter.h>

int main() {
    kiv::redis::options o;
    o.port = 1;  // where no Redis listens
    kiv::redis::adapter a(o);
    a.start("consumer", {}, {});

    kiv::websocket::encoded_packet frames;
    auto text = std::make_shared<std::string>();
    kiv::event("/", "news", {"hi"}).accept(*text, frames.attachments);
    frames.text = std::move(text);
    const auto status = a.publish({}, frames);
    a.stop();
    std::cout << "redis adapter: " << *frames.text << " " << kiv::websocket::describe(status) << ", "
              << a.not_carried() << " not carried\n";
    return status == kiv::websocket::publish_status::not_carried ? 0 : 1;
}
