// The JSON writer: a message tree to the compact text of a frame.
#ifndef KIV_DETAIL_JSON_WRITER_H
#define KIV_DETAIL_JSON_WRITER_H

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include <kiv/kiv_message.h>
#include <kiv/kiv_types.h>

namespace kiv {
namespace detail {

// The text that RapidJSON's Writer produces for the JSON value of `msg` (see
// accept_message), but for lone surrogates, which it escapes (see
// write_string); the buffers of its binaries are appended to `buffers`,
// numbered from the list's size on entry. The text is written into storage
// that this thread reuses from tree to tree (a tree read while another is
// written, by a node's own accessors, gets storage of its own), behind room
// for `front_room` bytes, so that the frame it goes into can be made in one
// piece at its length; it lasts as long as this object.
// Bytes grown by realloc(), which moves a large block's pages instead of
// copying them, and not cleared.
class text_storage {
public:
    text_storage() = default;
    ~text_storage() { std::free(data_); }
    text_storage(const text_storage&) = delete;
    text_storage& operator=(const text_storage&) = delete;

    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    // At least `size` bytes, the first kept; throws std::bad_alloc.
    void grow(std::size_t size);
    void release() noexcept;

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

class written_json {
public:
    written_json(const message& msg, buffer_list& buffers, std::size_t front_room = 0);
    ~written_json();
    written_json(const written_json&) = delete;
    written_json& operator=(const written_json&) = delete;

    std::string_view text() const { return {storage_->data() + front_room_, length_}; }

    // The text behind a copy of `front`, which must fit the front room.
    std::string_view behind(std::string_view front);

private:
    void release() noexcept;

    text_storage* storage_;
    text_storage own_;  // when this thread's storage is in use
    std::size_t front_room_;
    std::size_t length_ = 0;
};

// Appends `bytes` to `out`. An `out` without the room for them is grown to
// exactly the length it then has (a string made with room to spare keeps
// it), so that a frame holds no capacity it does not use.
void append_at_length(std::string& out, std::string_view bytes);

// written_json's text appended to `out` by append_at_length.
void write_json(const message& msg, std::string& out, buffer_list& buffers);

}  // namespace detail
}  // namespace kiv

#endif
