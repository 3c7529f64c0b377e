// What the adapter's threads share: the server's hooks, called so that
// nothing they throw escapes into a thread, and the counts the adapter
// exposes.
#ifndef KIV_REDIS_HOOKS_H
#define KIV_REDIS_HOOKS_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <kiv/websocket/adapter.h>

namespace kiv::redis::detail {

struct hooks {
    websocket::adapter::deliver_function deliver;
    websocket::adapter::report_function report;

    // Reports an error_kind::adapter error; what the hook throws is dropped,
    // as there is nobody left to tell.
    void report_error(std::string what, websocket::error_code code = {}) const noexcept {
        try {
            if (report)
                report(
                    websocket::error{websocket::error_kind::adapter, code, frame_outcome::delivered, std::move(what)});
        } catch (...) {
        }
    }

    // Hands a broadcast to the server; false, reported, when the hook threw.
    bool deliver_broadcast(const websocket::audience& to, const websocket::encoded_packet& frames) const noexcept {
        try {
            if (deliver)
                deliver(to, frames);
            return true;
        } catch (const std::exception& e) {
            report_error(std::string("the deliver hook threw: ") + e.what());
        } catch (...) {
            report_error("the deliver hook threw");
        }
        return false;
    }
};

struct counters {
    std::atomic<std::uint64_t> carried{0};
    std::atomic<std::uint64_t> not_carried{0};
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> dropped_foreign{0};
};

}  // namespace kiv::redis::detail

#endif
