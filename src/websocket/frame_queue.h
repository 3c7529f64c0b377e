// A session's write queue: first in, first out, over one vector that is
// reused while frames come and go. A std::deque would do, but libstdc++'s
// allocates its map and a 512-byte block as soon as it is made, which every
// idle connection would pay.
#ifndef KIV_WEBSOCKET_FRAME_QUEUE_H
#define KIV_WEBSOCKET_FRAME_QUEUE_H

#include <cstddef>
#include <utility>
#include <vector>

namespace kiv::websocket::detail {

template <typename T>
class frame_queue {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    T& front() { return items_[head_]; }
    const T& at(std::size_t i) const { return items_[head_ + i]; }

    void push_back(T item) { items_.push_back(std::move(item)); }
    void pop_front() {
        items_[head_++] = T();
        if (head_ == items_.size())
            clear();
        else if (head_ >= compact_at && head_ * 2 >= items_.size())
            compact();
    }
    // Empties the queue; a burst's worth of room is not kept.
    void clear() {
        if (items_.capacity() > kept_capacity)
            items_ = std::vector<T>();
        else
            items_.clear();
        head_ = 0;
    }

private:
    static constexpr std::size_t kept_capacity = 64;
    static constexpr std::size_t compact_at = 1024;

    // Moves what is left to the front, once the taken half outweighs it.
    void compact() {
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }

    std::vector<T> items_;
    std::size_t head_ = 0;
};

}  // namespace kiv::websocket::detail

#endif
