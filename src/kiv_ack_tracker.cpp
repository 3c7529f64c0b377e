// The acks a sender waits for: ids handed out, one callback each, settled
// once by the ack, its deadline or cancellation.
#include <kiv/kiv_event.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace kiv {

namespace {

// Calls every callback, even when one throws; the first exception then
// passes on once all have run.
void tell_all(std::vector<ack_tracker::callback>& callbacks, ack_outcome outcome) {
    std::exception_ptr first_failure;
    for (auto& on_result : callbacks) {
        try {
            if (on_result)
                on_result(ack_result{outcome, nullptr});
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
        }
    }
    // When this throws, expire() and cancel_all() pass on no count, though their entries have
    // already left the tracker and every callback has run.
    if (first_failure)
        std::rethrow_exception(first_failure);
}

// The decoder reads an absent namespace as "/".
const std::string& namespace_of(const std::string& nsp) {
    // Static, because the function returns a reference that must outlive the call. For a non-empty
    // `nsp` the reference is to the argument itself and lives no longer than it does.
    static const std::string root = "/";
    return nsp.empty() ? root : nsp;
}

}  // namespace

// Ids run from 0 to max_ack_id, one more than the largest limit accepted here, so even a full
// tracker leaves one id free.
ack_tracker::ack_tracker(std::size_t max_outstanding, ack_id first_id)
    : max_outstanding_(max_outstanding), next_id_(first_id) {
    // Every id might be waiting otherwise, and the search for a free one
    // would not end.
    if (max_outstanding_ == 0 || max_outstanding_ > max_ack_id)
        throw std::invalid_argument("kiv::ack_tracker: max_outstanding must be 1 to max_ack_id");
    if (first_id > max_ack_id)
        throw std::invalid_argument("kiv::ack_tracker: first_id above max_ack_id");
}

// Registers one wait. At the limit it returns nullopt and the callback is dropped without being
// called. A deadline already past is accepted, and the next expire() settles it.
std::optional<ack_id> ack_tracker::expect(const std::string& nsp, clock::time_point deadline, callback on_result) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.size() >= max_outstanding_)
        return std::nullopt;
    // Fewer ids wait than exist, so a free one comes within
    // max_outstanding steps.
    ack_id id = next_id_;
    // The search wraps round and skips ids still waiting. If max_ack_id were 9, with next_id_ at 9
    // and ids 9 and 0 waiting, it would step 9, 0, 1, hand out 1 and leave next_id_ at 2.
    while (waiting_.count(id) != 0)
        id = id == max_ack_id ? 0 : id + 1;
    next_id_ = id == max_ack_id ? 0 : id + 1;
    // The two containers describe the same waits and change together under the mutex: expire()
    // uses what it finds in waiting_ for each pair here without a check. The id in the pair keeps
    // waits with equal deadlines apart.
    deadlines_.emplace(deadline, id);
    waiting_.emplace(id, waiting{namespace_of(nsp), deadline, std::move(on_result)});
    return id;
}

// Unlike cancel(), drops the wait without telling its callback. False means that the id is not
// waiting, for example because it was settled before.
bool ack_tracker::forget(ack_id id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = waiting_.find(id);
    if (it == waiting_.end())
        return false;
    // Needs the deadline stored in the entry, so it comes before the entry is erased.
    deadlines_.erase({it->second.deadline, id});
    waiting_.erase(it);
    return true;
}

bool ack_tracker::cancel(ack_id id) {
    callback on_result;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = waiting_.find(id);
        if (it == waiting_.end())
            return false;
        // The callback leaves the tracker under the lock but runs after it is released, so it may
        // call expect() or cancel() itself without deadlock on the mutex. A racing answer() or
        // expire() no longer finds the id, which keeps the callback to one call.
        on_result = std::move(it->second.on_result);
        deadlines_.erase({it->second.deadline, id});
        waiting_.erase(it);
    }
    if (on_result)
        on_result(ack_result{ack_outcome::cancelled, nullptr});
    return true;
}

// An ack that matches no wait changes nothing: with the right id but the wrong namespace, the wait
// stays until its own ack, its deadline or a cancellation.
ack_match ack_tracker::answer(const packet& ack) {
    if (!ack.is_ack() || !ack.has_pack_id())
        return ack_match::not_an_ack;
    callback on_result;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = waiting_.find(ack.get_pack_id());
        // The namespace too: an ack id answers an event of its own namespace.
        if (it == waiting_.end() || it->second.nsp != namespace_of(ack.get_nsp()))
            return ack_match::unexpected;
        on_result = std::move(it->second.on_result);
        deadlines_.erase({it->second.deadline, it->first});
        waiting_.erase(it);
    }
    if (on_result)
        on_result(ack_result{ack_outcome::answered, ack.get_message()});
    return ack_match::matched;
}

std::size_t ack_tracker::expire(clock::time_point now) {
    std::vector<callback> due;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A deadline equal to `now` is due. With deadlines at 10, 20 and 30 and `now` at 20, the
        // first two are taken, earliest first, and 30 stays.
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const auto it = waiting_.find(deadlines_.begin()->second);
            due.push_back(std::move(it->second.on_result));
            waiting_.erase(it);
            deadlines_.erase(deadlines_.begin());
        }
    }
    tell_all(due, ack_outcome::timed_out);
    return due.size();
}

std::vector<ack_tracker::callback> ack_tracker::take_all() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<callback> all;
    all.reserve(waiting_.size());
    for (auto& entry : waiting_)
        all.push_back(std::move(entry.second.on_result));
    waiting_.clear();
    deadlines_.clear();
    return all;
}

// Covers the waits present when take_all() holds the lock; one that a callback adds meanwhile
// stays. The count includes waits whose callback is empty.
std::size_t ack_tracker::cancel_all() {
    std::vector<callback> all = take_all();
    tell_all(all, ack_outcome::cancelled);
    return all.size();
}

std::vector<ack_id> ack_tracker::waiting_ids() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ack_id> ids;
    ids.reserve(waiting_.size());
    for (const auto& entry : waiting_)
        ids.push_back(entry.first);
    return ids;
}

std::size_t ack_tracker::outstanding() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

// The earliest deadline, or nullopt when nothing waits. It can be out of date on return, since a
// later expect() may bring an earlier one.
std::optional<ack_tracker::clock::time_point> ack_tracker::next_deadline() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (deadlines_.empty())
        return std::nullopt;
    return deadlines_.begin()->first;
}

}  // namespace kiv
