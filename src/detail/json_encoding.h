// The rules that both encoders (the frame's JSON text and the RapidJSON
// value) follow in turning a message tree into JSON, written once.
#ifndef KIV_DETAIL_JSON_ENCODING_H
#define KIV_DETAIL_JSON_ENCODING_H

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "detail/visit.h"
#include "kiv_packet.h"

namespace kiv {
namespace detail {

// The base of an encoder (CRTP): node() visits a node and calls the
// encoder's write_null, write_bool, write_int, write_double, write_string,
// write_placeholder, write_array or write_object, which calls node() again
// for each element or member value. The rules:
// - an empty pointer becomes null;
// - a double that is not finite becomes null: JSON has no text for NaN or
//   the infinities;
// - a binary becomes a placeholder numbered by its place in `buffers`, to
//   which its buffer is appended, so that numbers follow the depth-first
//   pre-order of the walk (object members by ascending key).
template <typename Encoder>
class json_encoding {
public:
    void node(const message* msg) {
        if (msg)
            visit(*msg, *this);
        else
            self().write_null();
    }

    // The visitor's members, for visit().
    void null() { self().write_null(); }
    void boolean(bool b) { self().write_bool(b); }
    void integer(std::int64_t i) { self().write_int(i); }
    void real(double d) {
        if (std::isfinite(d))
            self().write_double(d);
        else
            self().write_null();
    }
    void string(const std::string& s) { self().write_string(s); }
    void binary(const std::shared_ptr<const std::string>& buffer) {
        const int num = static_cast<int>(buffers_.size());
        buffers_.push_back(buffer);
        self().write_placeholder(num);
    }
    void array(const std::vector<std::shared_ptr<message>>& elements) { self().write_array(elements); }
    void object(const std::map<std::string, std::shared_ptr<message>>& members) { self().write_object(members); }

protected:
    explicit json_encoding(buffer_list& buffers) : buffers_(buffers) {}

private:
    Encoder& self() { return static_cast<Encoder&>(*this); }

    buffer_list& buffers_;
};

}  // namespace detail
}  // namespace kiv

#endif
