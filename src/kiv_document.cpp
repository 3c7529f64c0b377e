// The compact document: reading a JSON text into it, its tree on demand, and
// the packets' hold on it that tells the manager when it may be reused.
#include <kiv/kiv_document.h>

#include <cstddef>
#include <new>
#include <utility>

#include "detail/compact_builder.h"
#include "detail/compact_tree.h"
#include "detail/json_reader.h"

namespace kiv {

compact_document::compact_document() {
    static_assert(sizeof(detail::compact_stacks) <= sizeof stacks_ &&
                      alignof(detail::compact_stacks) <= alignof(std::max_align_t),
                  "the reader's stacks fit their room in the document");
    // Builds the stacks inside the document's own bytes, without a separate allocation for the
    // object itself. Nothing destroys them automatically, so the destructor does it by hand.
    new (stacks_) detail::compact_stacks();
}

compact_document::~compact_document() { stacks().~compact_stacks(); }

detail::compact_stacks& compact_document::stacks() {
    // The pointer to the raw bytes is not a pointer to the object built in them; std::launder
    // makes it one.
    return *std::launder(reinterpret_cast<detail::compact_stacks*>(stacks_));
}

const detail::compact_stacks& compact_document::stacks() const {
    return *std::launder(reinterpret_cast<const detail::compact_stacks*>(stacks_));
}

json_error compact_document::read(const std::string& text, std::size_t start, buffer_list buffers,
                                  std::size_t max_bytes) {
    const char* const first = text.c_str();
    // Comes before the values are replaced, so that a generation recorded from the earlier content
    // no longer matches.
    renew();
    values_.buffers = std::move(buffers);
    return detail::read_compact(first + start, first + text.size(), values_, stacks(), max_bytes, offset_);
}

std::shared_ptr<message> compact_document::to_tree() const { return detail::build_tree(values_); }

std::size_t compact_document::memory_bytes() const { return detail::held_bytes(values_, stacks()); }

// From 0x7FFFFFFF the first step gives 0x80000000, whose low 31 bits are 0, so the loop steps
// again to 0x80000001.
void compact_document::renew() {
    // A view records the low 31 bits, where 0 is its "recorded nothing".
    do
        ++values_.generation;
    while ((values_.generation & 0x7FFFFFFF) == 0);
}

void compact_document::clear() {
    renew();
    values_.values.clear();
    values_.buffers.clear();
    offset_ = 0;
}

const std::shared_ptr<message>& compact_message::tree() const {
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // finished tree_. The second check, under the lock, keeps threads that waited from building
    // again. If to_tree() throws, built_ stays false and the next call retries.
    if (!built_.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(build_);
        if (!built_.load(std::memory_order_relaxed)) {
            tree_ = document_.to_tree();
            built_.store(true, std::memory_order_release);
        }
    }
    return tree_;
}

compact_lease::compact_lease(std::shared_ptr<compact_message> held) : held_(std::move(held)) {
    if (held_)
        held_->leases_.fetch_add(1, std::memory_order_relaxed);
}

compact_lease::compact_lease(const compact_lease& other) : held_(other.held_), counted_(true) {
    if (held_)
        held_->leases_.fetch_add(1, std::memory_order_relaxed);
}

// Needs a non-null held_. The release order places this holder's use of the document before the
// drop in the count, for a thread that reads the count with acquire.
void compact_lease::let_go() noexcept { held_->leases_.fetch_sub(1, std::memory_order_release); }

}  // namespace kiv
