// Events to handlers by namespace and name, and the handler's way to answer
// the sender's ack.
#include <kiv/kiv_event.h>

#include <utility>

namespace kiv {

std::size_t received_event::arg_count() const {
    const std::size_t size = packet_.view().size();
    return size == 0 ? 0 : size - 1;
}

bool received_event::ack(std::initializer_list<value> args) {
    std::vector<std::shared_ptr<message>> elements;
    elements.reserve(args.size());
    for (const value& v : args)
        elements.push_back(v.node());
    return ack(std::move(elements));
}

bool received_event::ack(std::vector<std::shared_ptr<message>> args) {
    if (!wants_ack())
        return false;
    packet answer = ack_for(packet_, std::move(args));
    // Settled before it is sent: a sender that throws has not half-sent it.
    acked_ = true;
    // Without a sender the answer is dropped, yet the call still returns true.
    if (reply_)
        reply_(std::move(answer));
    return true;
}

void event_router::on(const std::string& nsp, const std::string& name, handler h) {
    // The conditional yields a temporary string, which the reference keeps alive to the end of the
    // function.
    const std::string& key = nsp.empty() ? std::string("/") : nsp;
    if (h) {
        handlers_[key][name] = std::move(h);
        return;
    }
    const auto space = handlers_.find(key);
    if (space == handlers_.end())
        return;
    space->second.erase(name);
    // A namespace goes with its last handler, so no empty maps pile up.
    if (space->second.empty())
        handlers_.erase(space);
}

void event_router::on_unknown(handler h) { unknown_ = std::move(h); }

void event_router::clear() {
    handlers_.clear();
    unknown_ = nullptr;
}

route_outcome event_router::dispatch(const packet& p, const received_event::sender& reply) const {
    if (!p.is_event())
        return route_outcome::not_an_event;
    received_event ev(p, reply);
    // An event without a string name can only go to the fallback.
    if (const auto name = p.event_name()) {
        // An empty namespace must become "/" here just as in on, or its handlers would not be
        // found.
        const auto space = handlers_.find(p.get_nsp().empty() ? std::string_view("/") : std::string_view(p.get_nsp()));
        if (space != handlers_.end()) {
            const auto it = space->second.find(*name);
            if (it != space->second.end()) {
                it->second(ev);
                return route_outcome::handled;
            }
        }
    }
    if (!unknown_)
        return route_outcome::unhandled;
    unknown_(ev);
    return route_outcome::fallback;
}

}  // namespace kiv
