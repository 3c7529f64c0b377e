// The node pool: chunks shared by the nodes sliced from them, each freed by
// its last node, and the leaves that equal values share.
#include "detail/node_pool.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "detail/shared_node.h"

namespace kiv {

namespace detail {

// A chunk's header: how many slices are still held. While the pool fills a
// chunk it holds a large share of its own, so that slices released early
// cannot bring the count to zero; retiring the chunk gives that share back.
struct node_pool::chunk {
    std::atomic<std::size_t> holders;
};

namespace {

constexpr std::size_t pool_share = static_cast<std::size_t>(-1) / 2;

// Every slice starts with a pointer to its chunk. Slices need no more than
// the alignment of the nodes' members, which that pointer keeps.
constexpr std::size_t slice_header = sizeof(void*);
constexpr std::size_t slice_alignment = alignof(void*);
constexpr std::size_t round_up(std::size_t n) { return (n + slice_alignment - 1) / slice_alignment * slice_alignment; }

// The pool that the next allocation on this thread slices from. An
// allocator holding a pointer to its pool would be stored in every node's
// control block; this one is empty, so it takes no room there.
thread_local node_pool* current_pool = nullptr;

template <typename T>
struct pool_allocator {
    using value_type = T;
    static_assert(alignof(T) <= slice_alignment, "slices are aligned for the nodes' members");

    pool_allocator() = default;
    template <typename U>
    pool_allocator(const pool_allocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(current_pool->allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { node_pool::release(p); }

    template <typename U>
    bool operator==(const pool_allocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const pool_allocator<U>&) const {
        return false;
    }
};

}  // namespace

template <typename Node, typename... Args>
std::shared_ptr<message> node_pool::make(Args&&... args) {
    current_pool = this;
    return std::allocate_shared<shared_node<Node>>(pool_allocator<shared_node<Node>>(), std::forward<Args>(args)...);
}

node_pool::~node_pool() { retire(); }

void node_pool::retire() noexcept {
    if (chunk_ &&
        chunk_->holders.fetch_sub(pool_share - handed_out_, std::memory_order_acq_rel) == pool_share - handed_out_)
        ::operator delete(chunk_);
    chunk_ = nullptr;
}

void* node_pool::allocate(std::size_t bytes) {
    constexpr std::size_t first_slice = round_up(sizeof(chunk));
    const std::size_t slice = slice_header + round_up(bytes);
    if (slice > max_chunk_size - first_slice)
        throw std::bad_alloc();  // no node is this big
    if (static_cast<std::size_t>(end_ - next_) < slice) {
        while (next_chunk_size_ - first_slice < slice)
            next_chunk_size_ *= 2;
        char* memory = static_cast<char*>(::operator new(next_chunk_size_));
        budget_.spend(next_chunk_size_);
        retire();
        chunk_ = new (memory) chunk{{pool_share}};
        next_ = memory + first_slice;
        end_ = memory + next_chunk_size_;
        handed_out_ = 0;
        next_chunk_size_ = std::min(next_chunk_size_ * 2, max_chunk_size);
    }
    char* header = next_;
    next_ += slice;
    ++handed_out_;
    *reinterpret_cast<chunk**>(header) = chunk_;
    return header + slice_header;
}

void node_pool::release(void* p) noexcept {
    chunk* owner = *reinterpret_cast<chunk**>(static_cast<char*>(p) - slice_header);
    if (owner->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        ::operator delete(owner);
}

std::shared_ptr<message> node_pool::null_node() {
    if (!null_)
        null_ = make<null_message>();
    return null_;
}

std::shared_ptr<message> node_pool::bool_node(bool value) {
    std::shared_ptr<message>& shared = value ? true_ : false_;
    if (!shared)
        shared = make<bool_message>(value);
    return shared;
}

std::shared_ptr<message> node_pool::int_node(std::int64_t value) {
    if (value < 0 || value >= shared_int_limit)
        return make<int_message>(value);
    // A table costs more than the nodes it saves until the tree holds as
    // many small integers as it has slots.
    if (!small_ints_) {
        if (++small_ints_made_ < static_cast<std::size_t>(shared_int_limit))
            return make<int_message>(value);
        small_ints_ = std::make_unique<std::shared_ptr<message>[]>(static_cast<std::size_t>(shared_int_limit));
        budget_.spend(static_cast<std::size_t>(shared_int_limit) * sizeof(std::shared_ptr<message>));
    }
    std::shared_ptr<message>& shared = small_ints_[static_cast<std::size_t>(value)];
    if (!shared)
        shared = make<int_message>(value);
    return shared;
}

std::shared_ptr<message> node_pool::double_node(double value) { return make<double_message>(value); }
std::shared_ptr<message> node_pool::string_node(std::string&& value) { return make<string_message>(std::move(value)); }
std::shared_ptr<message> node_pool::binary_node(const std::shared_ptr<const std::string>& value) {
    return make<binary_message>(value);
}
std::shared_ptr<message> node_pool::array_node() { return make<array_message>(); }
std::shared_ptr<message> node_pool::object_node() { return make<object_message>(); }

}  // namespace detail

}  // namespace kiv
