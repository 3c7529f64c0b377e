// The node pool: makes the nodes of one decoded tree in chunks of memory
// instead of one heap allocation a node.
#ifndef KIV_DETAIL_NODE_POOL_H
#define KIV_DETAIL_NODE_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <kiv/kiv_message.h>

namespace kiv {

namespace detail {

// The bytes that a tree may still take. Once a block would pass them, it is
// over budget for good.
class byte_budget {
public:
    explicit byte_budget(std::size_t bytes) : left_(bytes) {}

    // Counts a block; false once over budget.
    bool spend(std::size_t bytes) {
        if (bytes > left_)
            over_ = true;
        else
            left_ -= bytes;
        return !over_;
    }
    // Gives back a block that was freed.
    void refund(std::size_t bytes) { left_ += bytes; }
    bool over() const { return over_; }

private:
    std::size_t left_;
    bool over_ = false;
};

// Makes the nodes of one tree that is built in a single pass (the decoder's)
// in chunks of memory instead of one heap allocation a node: small ones for
// a small tree, then chunks of max_chunk_size. A chunk is freed when the
// last node in it is, on whatever thread, so a node kept from a tree keeps
// at most one chunk alive. Nodes made here are ordinary nodes in every other
// respect.
//
// Leaves are immutable, so equal ones may share a node: a tree holds at
// most one null, one true and one false node, and once it holds many small
// integers, one node for each value in [0, shared_int_limit). The chunks
// and the table of shared integers are counted against a budget, which a
// node made past it passes (nodes are made all the same). The pool itself
// is for one thread.
class node_pool {
public:
    // Small enough that a node kept from a large tree pins little of it.
    static constexpr std::size_t max_chunk_size = 4096;
    static constexpr std::int64_t shared_int_limit = 1024;

    explicit node_pool(byte_budget& budget) : budget_(budget) {}
    node_pool(const node_pool&) = delete;
    node_pool& operator=(const node_pool&) = delete;
    ~node_pool();

    std::shared_ptr<message> null_node();
    std::shared_ptr<message> bool_node(bool value);
    std::shared_ptr<message> int_node(std::int64_t value);
    std::shared_ptr<message> double_node(double value);
    std::shared_ptr<message> string_node(std::string&& value);
    std::shared_ptr<message> binary_node(const std::shared_ptr<const std::string>& value);
    std::shared_ptr<message> array_node();
    std::shared_ptr<message> object_node();

    void* allocate(std::size_t bytes);
    static void release(void* p) noexcept;

private:
    struct chunk;
    void retire() noexcept;
    template <typename Node, typename... Args>
    std::shared_ptr<message> make(Args&&... args);

    byte_budget& budget_;
    chunk* chunk_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t handed_out_ = 0;         // slices of the current chunk
    std::size_t next_chunk_size_ = 256;  // doubling: little waste in a short message

    std::shared_ptr<message> null_;
    std::shared_ptr<message> true_;
    std::shared_ptr<message> false_;
    std::size_t small_ints_made_ = 0;
    std::unique_ptr<std::shared_ptr<message>[]> small_ints_;  // made once they are many
};

}  // namespace detail
}  // namespace kiv

#endif
