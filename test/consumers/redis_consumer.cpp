// A program on the installed Redis adapter: with no Redis where it points,
// it starts, reports, refuses to carry a broadcast, and stops at once.
#include <iostream>
#include <memory>
#include <string>

#include <kiv/redis/adapter.h>

int main() {
    kiv::redis::options o;
    o.port = 1;  // where no Redis listens
    std::string first_report;
    kiv::redis::adapter a(o);
    a.start("consumer", {}, [&](const kiv::websocket::error& e) {
        if (first_report.empty())
            first_report = e.what;
    });
    const auto status = a.publish({}, {std::make_shared<const std::string>("2[\"hi\"]"), {}});
    a.stop();
    std::cout << "redis adapter: " << kiv::websocket::describe(status) << ", " << a.not_carried() << " not carried\n";
    return status == kiv::websocket::publish_status::not_carried ? 0 : 1;
}
