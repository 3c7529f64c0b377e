// kiv::redis::adapter: checks its options, starts and stops its two halves
// (the publisher and the subscriber), and sums what they count.
#include <kiv/redis/adapter.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "redis/connection.h"
#include "redis/hooks.h"
#include "redis/publisher.h"
#include "redis/subscriber.h"

namespace kiv::redis {
namespace {

// Throws at the first rule broken, so one message names one problem. The order matters for the
// delays: the initial one is known to be positive before the maximum is compared with it.
options checked(options o) {
    const auto refuse = [](const char* why) {
        throw std::invalid_argument(std::string("kiv::redis::options: ") + why);
    };
    if (o.host.empty())
        refuse("host is empty");
    if (o.channel.empty())
        refuse("channel is empty");
    if (o.connect_timeout.count() <= 0 || o.reconnect_initial.count() <= 0)
        refuse("connect_timeout and reconnect_initial must be positive");
    // Equal values pass.
    if (o.reconnect_max < o.reconnect_initial)
        refuse("reconnect_max is below reconnect_initial");
    if (o.max_queued_broadcasts == 0 || o.max_queued_bytes == 0 || o.max_message_bytes == 0)
        refuse("max_queued_broadcasts, max_queued_bytes and max_message_bytes must be positive");
    // A message's lengths take 4 bytes.
    if (o.max_message_bytes > std::numeric_limits<std::uint32_t>::max())
        refuse("max_message_bytes is above 4 GiB");
    return o;
}

}  // namespace

// Members are destroyed in reverse order, so the two halves go before the counters, hooks and
// wakeup that they were given.
struct adapter::state {
    detail::counters counts;
    detail::hooks hooks;
    detail::wakeup stop;
    // Null until start(), which makes it the mark of a started adapter for start(), publish() and
    // connected().
    std::unique_ptr<detail::publisher> publisher;
    std::unique_ptr<detail::subscriber> subscriber;
};

// checked() throws from the initializer list, so no adapter comes to exist with options it
// refuses.
adapter::adapter(options opts) : options_(checked(std::move(opts))), state_(std::make_unique<state>()) {}

// stop() may have been called already, so it has to bear a second run.
adapter::~adapter() { stop(); }

void adapter::start(const std::string& server_id, deliver_function deliver, report_function report) {
    if (state_->publisher)
        throw std::logic_error("kiv::redis::adapter started twice");
    // Set before either half is made, as both are handed the hooks when they are constructed.
    state_->hooks = {std::move(deliver), std::move(report)};
    state_->publisher =
        std::make_unique<detail::publisher>(options_, server_id, state_->hooks, state_->counts, state_->stop);
    state_->subscriber =
        std::make_unique<detail::subscriber>(options_, server_id, state_->hooks, state_->counts, state_->stop);
}

websocket::publish_status adapter::publish(const websocket::audience& to, const websocket::encoded_packet& frames) {
    if (state_->publisher)
        return state_->publisher->offer(to, frames);
    // A broadcast offered before start() is counted as not carried, so it still shows in the
    // totals. Relaxed order is enough for a count that guards no other data.
    state_->counts.not_carried.fetch_add(1, std::memory_order_relaxed);
    return websocket::publish_status::not_carried;
}

void adapter::stop() {
    // Must come before the joins, which would otherwise wait for threads that nobody has told to
    // end. One wakeup serves both halves, so they wind down side by side.
    state_->stop.raise();
    // Both threads end before stop() returns; the halves stay, for the
    // getters and for publish() calls that come late, which are refused.
    if (state_->subscriber)
        state_->subscriber->join();
    if (state_->publisher)
        state_->publisher->join();
}

// Takes both halves, as a process that can publish but has no subscription would miss the others'
// broadcasts. Before start() the null tests make it false.
bool adapter::connected() const {
    return state_->publisher && state_->publisher->connected() && state_->subscriber &&
           state_->subscriber->subscribed();
}

// Each counter is read by itself, so totals fetched one after another while broadcasts run need
// not belong to the same moment.
std::uint64_t adapter::carried() const { return state_->counts.carried.load(std::memory_order_relaxed); }
std::uint64_t adapter::not_carried() const { return state_->counts.not_carried.load(std::memory_order_relaxed); }
std::uint64_t adapter::delivered() const { return state_->counts.delivered.load(std::memory_order_relaxed); }
std::uint64_t adapter::dropped_foreign() const {
    return state_->counts.dropped_foreign.load(std::memory_order_relaxed);
}

}  // namespace kiv::redis
