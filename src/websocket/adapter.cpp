// The seam's default: a server alone, whose broadcasts go nowhere further.
#include <kiv/websocket/adapter.h>

namespace kiv::websocket {

adapter::~adapter() = default;

void in_process_adapter::start(const std::string&, deliver_function, report_function) {}

publish_status in_process_adapter::publish(const audience&, const encoded_packet&) {
    return publish_status::local_only;
}

void in_process_adapter::stop() {}

}  // namespace kiv::websocket
