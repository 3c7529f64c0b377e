// The node pool: makes the nodes of one decoded tree in chunks of memory
// instead of one heap allocation a node.
#ifndef KIV_DETAIL_NODE_POOL_H
#define KIV_DETAIL_NODE_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kiv_message.h"

namespace kiv {

namespace detail {

// Makes the nodes of one tree that is built in a single pass (the decoder's)
// in chunks of memory instead of one heap allocation a node. A chunk is
// freed when the last node in it is, on whatever thread, so a node kept from
// a tree keeps only its own chunk alive. Nodes made here are ordinary nodes
// in every other respect. The pool itself is for one thread.
class node_pool {
public:
    node_pool() = default;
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

    chunk* chunk_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t handed_out_ = 0;         // slices of the current chunk
    std::size_t next_chunk_size_ = 960;  // below the sizes that make malloc tidy its bins
};

}  // namespace detail
}  // namespace kiv

#endif
