// The compact document: a received JSON text read without building a tree.
//
// A handler usually reads a few fields of an event and drops it. A compact
// document holds the values of one JSON text in a few contiguous buffers (a
// 16-byte entry a value, the unescaped strings and keys in one byte buffer,
// the members of each object in the order read when it has a few, sorted by
// key when it has more), reads numbers, repeated keys
// (the last wins), placeholders and the depth limit by the very rules the
// tree path reads them, and is read through kiv::message_view with the
// answers a view of the tree gives. Reading a new text into a document keeps
// its storage, so a steady stream of texts allocates nothing once the
// buffers have grown.
//
//     kiv::compact_document doc;
//     if (doc.read(text) == kiv::json_error::none && doc.root()[0] == "chat")
//         use(doc.root()[1].value("nick", "anonymous"));
//
// A packet_manager decodes into compact documents when asked to (see
// packet_manager::set_compact); the packet then hands out views of it and
// builds the tree only when get_message() asks for it.
//
// Threads: reading a text into a document is for one thread, with no view
// of it in use; once read, any number of threads may read it at once.
#ifndef KIV_DOCUMENT_H
#define KIV_DOCUMENT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_types.h"
#include "kiv_view.h"

namespace kiv {

namespace detail {
struct compact_stacks;
}

// One JSON text read into compact storage: a value a slot, strings in one
// byte buffer, read through kiv::message_view (view()). Reading again reuses
// the storage.
class KIV_API compact_document {
public:
    // An empty document, to read into.
    compact_document();
    compact_document(const compact_document&) = delete;
    compact_document& operator=(const compact_document&) = delete;
    ~compact_document();

    // Reads the JSON of `text` from `start` on, ending at the text's end or
    // its first NUL byte, with placeholders standing for `buffers` (the
    // document keeps the list). It reads what parse_json reads and refuses
    // what it refuses, for the same reason and at the same offset (see
    // offset()), except for the memory bound: `max_bytes` bounds the bytes
    // the text's values take (about memory_bytes() of a document that read
    // nothing else before), and a text whose values pass it, or
    // holding a string or container of 2^31 or more bytes or values, stops
    // the reading as too_large. After a failure the document holds nothing.
    json_error read(const std::string& text, std::size_t start = 0, buffer_list buffers = {},
                    std::size_t max_bytes = static_cast<std::size_t>(-1));

    // Where the last read stopped, counted from where it started: the end
    // of the value when it read.
    std::size_t offset() const { return offset_; }
    // Whether the last read succeeded.
    bool has_value() const { return !values_.values.empty(); }

    // A view of the document's value; absent when it holds none. Valid while
    // the document lives and is not read into again.
    message_view root() const { return has_value() ? message_view(values_, 0) : message_view(); }

    // The tree the tree path builds from the same text, made anew at each
    // call; an empty pointer when the document holds no value.
    std::shared_ptr<message> to_tree() const;

    // The bytes of heap memory the document holds (capacities), the
    // attachment buffers it shares not counted.
    std::size_t memory_bytes() const;

    // Drops the value but keeps the storage.
    void clear();

    // The values, as a view reads them.
    const compact_values& values() const { return values_; }

private:
    // A new generation of the storage: views of the one before are stale.
    void renew();

    detail::compact_stacks& stacks();
    const detail::compact_stacks& stacks() const;

    compact_values values_;
    std::size_t offset_ = 0;
    // The reader's stacks, kept for the next text: its own business, held
    // here in place (three vectors and a string) rather than in a block of
    // their own, which a small document would feel.
    static constexpr std::size_t stacks_room = 3 * sizeof(std::vector<char>) + sizeof(std::string);
    alignas(std::max_align_t) unsigned char stacks_[stacks_room];
};

// A compact document as a packet carries it, with the tree built from it on
// first request. Made and reused by a packet_manager; the packets that hold
// one share it.
class KIV_API compact_message {
public:
    compact_message() = default;
    compact_message(const compact_message&) = delete;
    compact_message& operator=(const compact_message&) = delete;

    // The document read from the packet's JSON.
    const compact_document& document() const { return document_; }

    // The tree, built at the first call, once, whichever threads call at
    // once; then the same pointer at every call.
    const std::shared_ptr<message>& tree() const;

private:
    friend class packet;
    friend class packet_manager;
    friend class compact_lease;

    // For the manager: whether no packet holds it, so that it may be read
    // into again; and to let go of the tree built from the text before,
    // which no packet holds then either.
    bool is_free() const { return leases_.load(std::memory_order_acquire) == 0; }
    void drop_tree() {
        if (built_.load(std::memory_order_relaxed)) {
            tree_.reset();
            built_.store(false, std::memory_order_relaxed);
        }
    }

    compact_document document_;
    mutable std::mutex build_;
    mutable std::atomic<bool> built_{false};
    mutable std::shared_ptr<message> tree_;
    // The packets that hold it, counted apart from the shared pointers so
    // that the manager's check orders their last reads before its reuse;
    // the manager's own hold, lent to the packet it delivers, not counted.
    mutable std::atomic<std::size_t> leases_{0};
};

// A packet's hold on a compact message: while one exists, the manager does
// not read into it again.
class KIV_API compact_lease {
public:
    // No hold.
    compact_lease() = default;
    // A hold on `held`, which may be null.
    explicit compact_lease(std::shared_ptr<compact_message> held);
    // Another hold on what `other` holds, or a hold taken over from it.
    compact_lease(const compact_lease& other);
    compact_lease(compact_lease&& other) noexcept : held_(std::move(other.held_)), counted_(other.counted_) {}
    // Lets go of what this held and holds what `other` held.
    compact_lease& operator=(compact_lease other) noexcept {
        std::swap(held_, other.held_);
        std::swap(counted_, other.counted_);
        return *this;
    }
    ~compact_lease() {
        if (held_ && counted_)
            let_go();
    }

    // What it holds, or null; whether it holds anything.
    const compact_message* get() const { return held_.get(); }
    explicit operator bool() const { return held_ != nullptr; }

private:
    friend class packet;
    friend class packet_manager;

    // The manager's own hold, lent to the packet it delivers and taken back
    // when it recycles that packet: while lent, the manager holds no
    // storage to read into, so the hold needs no count (and costs no atomic
    // operation); a copy of the packet takes a counted one. Lent to a lease
    // that holds nothing, in place.
    void lend(std::shared_ptr<compact_message>& held) {
        held_ = std::move(held);
        counted_ = false;
    }
    // The manager's hold back from a lent lease, which then holds nothing;
    // null from any other.
    std::shared_ptr<compact_message> take_back() {
        if (counted_)
            return nullptr;
        counted_ = true;
        return std::move(held_);
    }
    void let_go() noexcept;

    std::shared_ptr<compact_message> held_;
    bool counted_ = true;
};

}  // namespace kiv

#endif
