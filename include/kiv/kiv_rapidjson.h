// Messages to and from RapidJSON values, for code that holds a
// rapidjson::Document already. The one kiv header that includes RapidJSON.
//
// accept_message raises std::invalid_argument or std::length_error for a
// tree it refuses; from_json answers an empty pointer for a value it cannot
// take.
//
// Threads: the functions keep no state; calls that share no document and
// change no message they read may run at once.
#ifndef KIV_RAPIDJSON_H
#define KIV_RAPIDJSON_H

#include <memory>

#include <rapidjson/document.h>

#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_types.h"

namespace kiv {

// Message to JSON. The functions fill `value` (which the callers pass null)
// from the message; arrays, objects and copied keys live in `doc`'s
// allocator. String values are referenced, not copied, so the JSON is valid
// only while the message lives unchanged. Every binary leaf becomes
// {"_placeholder":true,"num":k} and its buffer is appended to `buffers`,
// numbered in depth-first pre-order (object members by ascending key) from
// the list's size on entry. Non-finite doubles and empty pointers inside
// containers become null. Refused, leaving `value` null and `buffers` as on
// entry: a tree nesting deeper than max_json_depth or holding an object
// whose member "_placeholder" is true (std::invalid_argument, as accept
// refuses them), and a string, key or array longer than RapidJSON's 32-bit
// sizes hold (std::length_error).
KIV_API void accept_message(const message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                            buffer_list& buffers);
KIV_API void accept_null_message(rapidjson::Value& value);
KIV_API void accept_bool_message(const bool_message& msg, rapidjson::Value& value);
KIV_API void accept_int_message(const int_message& msg, rapidjson::Value& value);
KIV_API void accept_double_message(const double_message& msg, rapidjson::Value& value);
KIV_API void accept_string_message(const string_message& msg, rapidjson::Value& value);
KIV_API void accept_binary_message(const binary_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                                   buffer_list& buffers);
KIV_API void accept_array_message(const array_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                                  buffer_list& buffers);
KIV_API void accept_object_message(const object_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                                   buffer_list& buffers);

// JSON to message. Placeholders become binary messages sharing
// `buffers[num]`; one that names no buffer becomes an empty pointer; an
// integer above the signed 64-bit range, the nearest double. A value nested
// deeper than max_json_depth, or holding a string whose high surrogate's
// bytes stand right before a low one's, yields an empty pointer as a whole.
KIV_API std::shared_ptr<message> from_json(const rapidjson::Value& value, const buffer_list& buffers);

}  // namespace kiv

#endif
