// The node pool: chunks shared by the nodes sliced from them, each freed by
// its last node.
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
constexpr std::size_t max_chunk_size = std::size_t{64} << 10;

// Every slice starts with a pointer to its chunk, padded to keep the node
// maximally aligned.
constexpr std::size_t slice_header = alignof(std::max_align_t);
static_assert(slice_header >= sizeof(void*), "room for the chunk pointer");

constexpr std::size_t round_up(std::size_t n) { return (n + slice_header - 1) / slice_header * slice_header; }

template <typename T>
struct pool_allocator {
    using value_type = T;

    explicit pool_allocator(node_pool& p) : pool(&p) {}
    template <typename U>
    pool_allocator(const pool_allocator<U>& other) : pool(other.pool) {}

    T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { node_pool::release(p); }

    template <typename U>
    bool operator==(const pool_allocator<U>& other) const {
        return pool == other.pool;
    }
    template <typename U>
    bool operator!=(const pool_allocator<U>& other) const {
        return pool != other.pool;
    }

    node_pool* pool;
};

template <typename Node, typename... Args>
std::shared_ptr<message> make_pooled(node_pool& pool, Args&&... args) {
    return std::allocate_shared<shared_node<Node>>(pool_allocator<shared_node<Node>>(pool),
                                                   std::forward<Args>(args)...);
}

}  // namespace

node_pool::~node_pool() { retire(); }

void node_pool::retire() noexcept {
    if (chunk_ &&
        chunk_->holders.fetch_sub(pool_share - handed_out_, std::memory_order_acq_rel) == pool_share - handed_out_)
        ::operator delete(chunk_);
    chunk_ = nullptr;
}

void* node_pool::allocate(std::size_t bytes) {
    const std::size_t slice = slice_header + round_up(bytes);
    if (static_cast<std::size_t>(end_ - next_) < slice) {
        const std::size_t size = std::max(next_chunk_size_, round_up(sizeof(chunk)) + slice);
        char* memory = static_cast<char*>(::operator new(size));
        retire();
        chunk_ = new (memory) chunk{{pool_share}};
        next_ = memory + round_up(sizeof(chunk));
        end_ = memory + size;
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

std::shared_ptr<message> node_pool::null_node() { return make_pooled<null_message>(*this); }
std::shared_ptr<message> node_pool::bool_node(bool value) { return make_pooled<bool_message>(*this, value); }
std::shared_ptr<message> node_pool::int_node(std::int64_t value) { return make_pooled<int_message>(*this, value); }
std::shared_ptr<message> node_pool::double_node(double value) { return make_pooled<double_message>(*this, value); }
std::shared_ptr<message> node_pool::string_node(std::string&& value) {
    return make_pooled<string_message>(*this, std::move(value));
}
std::shared_ptr<message> node_pool::binary_node(const std::shared_ptr<const std::string>& value) {
    return make_pooled<binary_message>(*this, value);
}
std::shared_ptr<message> node_pool::array_node() { return make_pooled<array_message>(*this); }
std::shared_ptr<message> node_pool::object_node() { return make_pooled<object_message>(*this); }

}  // namespace detail

}  // namespace kiv
