#include "kiv_message.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace kiv {

namespace {

// The variants' constructors are protected so that nodes are only made by
// `create`; this shim lets make_shared reach them, for one allocation a node.
template <typename Node>
struct shared_node final : Node {
    template <typename... Args>
    explicit shared_node(Args&&... args) : Node(std::forward<Args>(args)...) {}
};

template <typename Node, typename... Args>
std::shared_ptr<message> make_node(Args&&... args) {
    return std::make_shared<shared_node<Node>>(std::forward<Args>(args)...);
}

}  // namespace

message::~message() = default;

bool message::get_bool() const { return false; }

std::int64_t message::get_int() const { return 0; }

double message::get_double() const { return 0.0; }

// The const fallbacks are never written, so any number of threads may share
// them. The non-const ones hand out a container the caller may fill, emptied
// at each call; one per thread keeps one thread's writes from another's.
const std::string& message::get_string() const {
    static const std::string s_empty_string;
    return s_empty_string;
}

const std::shared_ptr<const std::string>& message::get_binary() const {
    static const std::shared_ptr<const std::string> s_empty_binary;
    return s_empty_binary;
}

const std::vector<std::shared_ptr<message>>& message::get_vector() const {
    static const std::vector<std::shared_ptr<message>> s_empty_vector;
    return s_empty_vector;
}

std::vector<std::shared_ptr<message>>& message::get_vector() {
    thread_local std::vector<std::shared_ptr<message>> s_empty_vector;
    s_empty_vector.clear();
    return s_empty_vector;
}

const std::map<std::string, std::shared_ptr<message>>& message::get_map() const {
    static const std::map<std::string, std::shared_ptr<message>> s_empty_map;
    return s_empty_map;
}

std::map<std::string, std::shared_ptr<message>>& message::get_map() {
    thread_local std::map<std::string, std::shared_ptr<message>> s_empty_map;
    s_empty_map.clear();
    return s_empty_map;
}

std::shared_ptr<message> null_message::create() { return make_node<null_message>(); }

std::shared_ptr<message> bool_message::create(bool value) { return make_node<bool_message>(value); }

std::shared_ptr<message> int_message::create(std::int64_t value) { return make_node<int_message>(value); }

std::shared_ptr<message> double_message::create(double value) { return make_node<double_message>(value); }

std::shared_ptr<message> string_message::create(const std::string& value) { return make_node<string_message>(value); }

std::shared_ptr<message> string_message::create(std::string&& value) {
    auto node = make_node<string_message>(std::move(value));
    value.clear();  // a moved-from string is only "valid"; promise empty
    return node;
}

std::shared_ptr<message> binary_message::create(const std::shared_ptr<const std::string>& value) {
    return make_node<binary_message>(value);
}

std::shared_ptr<message> array_message::create() { return make_node<array_message>(); }

std::shared_ptr<message> object_message::create() { return make_node<object_message>(); }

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
