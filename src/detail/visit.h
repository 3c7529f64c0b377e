// The one walk over the kinds of a node: calls the visitor's member for the
// node's flag with its value. The encoders, the tests and the fuzzers use it.
#ifndef KIV_DETAIL_VISIT_H
#define KIV_DETAIL_VISIT_H

#include <kiv/kiv_message.h>

namespace kiv {
namespace detail {

// Calls one member of `visitor`, by the flag of `msg`, and returns what it
// returns: null(), boolean(bool), integer(std::int64_t), real(double),
// string(const std::string&), binary(const std::shared_ptr<const std::string>&),
// array(const std::vector<std::shared_ptr<message>>&) or
// object(const std::map<std::string, std::shared_ptr<message>>&). The value
// is read through the accessors, so any node with a flag is visited the same
// way, whatever class made it; a flag outside the enumeration counts as null.
template <typename Visitor>
decltype(auto) visit(const message& msg, Visitor&& visitor) {
    switch (msg.get_flag()) {
    case message::flag_int: return visitor.integer(msg.get_int());
    case message::flag_double: return visitor.real(msg.get_double());
    case message::flag_string: return visitor.string(msg.get_string());
    case message::flag_binary: return visitor.binary(msg.get_binary());
    case message::flag_array: return visitor.array(msg.get_vector());
    case message::flag_object: return visitor.object(msg.get_map());
    case message::flag_bool: return visitor.boolean(msg.get_bool());
    default: return visitor.null();
    }
}

}  // namespace detail
}  // namespace kiv

#endif
