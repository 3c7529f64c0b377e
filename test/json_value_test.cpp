// The per-kind value functions (accept_null_message ... accept_object_message)
// fill a RapidJSON value exactly as accept_message does for a node of their
// kind: the same JSON, the same buffers appended after those already in the
// list, and the same refusals, which leave the value null and the list as it
// was.
#include <catch.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include "test_support.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// Fills `value` through the function of the node's own kind.
void accept_by_kind(const message& msg, rapidjson::Value& value, rapidjson::Document& doc, buffer_list& buffers) {
    // The flag has to match the message's own class, or the static_casts below would be invalid.
    // Binaries, arrays and objects also take the document and the buffer list, because they build
    // nested values or may add attachments.
    switch (msg.get_flag()) {
    case message::flag_null: accept_null_message(value); break;
    case message::flag_bool: accept_bool_message(static_cast<const bool_message&>(msg), value); break;
    case message::flag_int: accept_int_message(static_cast<const int_message&>(msg), value); break;
    case message::flag_double: accept_double_message(static_cast<const double_message&>(msg), value); break;
    // This call gets no document and so no allocator to copy characters with: keep the message
    // alive for as long as the value is in use.
    case message::flag_string: accept_string_message(static_cast<const string_message&>(msg), value); break;
    case message::flag_binary:
        accept_binary_message(static_cast<const binary_message&>(msg), value, doc, buffers);
        break;
    case message::flag_array: accept_array_message(static_cast<const array_message&>(msg), value, doc, buffers); break;
    case message::flag_object:
        accept_object_message(static_cast<const object_message&>(msg), value, doc, buffers);
        break;
    }
}

// What filling a value gave: its JSON text, or the exception's type; the
// buffer list afterwards; and whether a refused value was left null.
struct filled {
    std::string json;
    buffer_list buffers;
    // Starts as true so that a fill that succeeds passes the same check as one that was refused
    // and left null.
    bool null_after_refusal = true;
};

// Runs one way of filling a value on its own copy of the entry list, so that two ways can start
// from the same state and be compared. A refusal becomes a result as well, with the exception's
// name in place of the JSON, so a row can expect it like text.
template <typename Fill>
filled fill(const buffer_list& entry, const Fill& fill_value) {
    filled out;
    out.buffers = entry;
    // Declared before the value, so it is destroyed after it: the value's memory comes from this
    // document's allocator.
    rapidjson::Document doc;
    // A value that already holds something: the functions overwrite it.
    rapidjson::Value value("stale", doc.GetAllocator());
    try {
        fill_value(value, doc, out.buffers);
    } catch (const std::invalid_argument&) {
        out.json = "std::invalid_argument";
        // The value held "stale" before the call, so null here means that the refusing function
        // cleared it.
        out.null_after_refusal = value.IsNull();
        return out;
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    value.Accept(writer);
    out.json.assign(text.GetString(), text.GetSize());
    return out;
}

// Wraps the number 1 from the inside out: two levels give [[1]].
node nested_arrays(std::size_t levels) {
    node tree = kiv::make(1);
    for (std::size_t i = 0; i < levels; ++i)
        tree = kiv::array({tree});
    return tree;
}

}  // namespace

TEST_CASE("each kind's value function gives what accept_message gives for that kind") {
    // Three separate buffers, because the lists compare pointers: a copy with equal bytes would
    // not pass.
    const buffer x = bytes("xx");
    const buffer y = bytes("yyy");
    const buffer empty = bytes("");
    struct row {
        const char* name;
        node msg;
        const char* json;  // with an empty list on entry
    };
    // Binaries are numbered in the order the tree is walked, with object members in key order: in
    // the nested row x is 0, x again under "b" is 1 and y under "z" is 2. The object with a true
    // "_placeholder" member also holds x, so a refusal that left an entry behind would show.
    const row rows[] = {
        {"null", null_message::create(), "null"},
        {"true", bool_message::create(true), "true"},
        {"false", bool_message::create(false), "false"},
        {"an int", int_message::create(-7), "-7"},
        {"the lowest int", int_message::create(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"an integral double", double_message::create(2), "2.0"},
        {"a fraction", double_message::create(-0.125), "-0.125"},
        {"a non-finite double", double_message::create(std::numeric_limits<double>::infinity()), "null"},
        {"a string with a NUL byte", string_message::create(std::string("a\0b", 3)), "\"a\\u0000b\""},
        {"an empty string", string_message::create(""), "\"\""},
        {"a binary", binary_message::create(x), "{\"_placeholder\":true,\"num\":0}"},
        {"an empty binary", binary_message::create(empty), "{\"_placeholder\":true,\"num\":0}"},
        {"an empty array", kiv::array(), "[]"},
        {"an array without binaries", kiv::array({"a", 1, nullptr}), "[\"a\",1,null]"},
        {"an array with binaries", kiv::array({x, kiv::object({{"z", y}, {"b", kiv::array({x})}})}),
         "[{\"_placeholder\":true,\"num\":0},{\"b\":[{\"_placeholder\":true,\"num\":1}],"
         "\"z\":{\"_placeholder\":true,\"num\":2}}]"},
        {"an array holding an empty pointer", kiv::array(std::vector<node>{nullptr, kiv::make(true)}), "[null,true]"},
        {"an empty object", kiv::object(), "{}"},
        {"an object without binaries", kiv::object({{"z", 1}, {"a", "s"}}), "{\"a\":\"s\",\"z\":1}"},
        {"an object with binaries", kiv::object({{"b2", y}, {"b1", x}, {"d", "text"}}),
         "{\"b1\":{\"_placeholder\":true,\"num\":0},\"b2\":{\"_placeholder\":true,\"num\":1},\"d\":\"text\"}"},
        {"an object with a member \"_placeholder\" that is true",
         kiv::object({{"a", x}, {"_placeholder", true}, {"num", 0}}), "std::invalid_argument"},
        {"an array nested past the depth limit", nested_arrays(max_json_depth + 1), "std::invalid_argument"},
    };
    // With two entries already there the first placeholder gets number 2, so the rows with
    // binaries match their JSON only when the list starts empty. The second list checks the two
    // ways against each other.
    const buffer_list entries[] = {{}, {y, x}};
    for (const auto& r : rows) {
        for (const auto& entry : entries) {
            INFO(r.name << ", " << entry.size() << " buffers in the list on entry");
            const filled by_kind = fill(entry, [&](rapidjson::Value& v, rapidjson::Document& d, buffer_list& b) {
                accept_by_kind(*r.msg, v, d, b);
            });
            const filled by_message = fill(entry, [&](rapidjson::Value& v, rapidjson::Document& d, buffer_list& b) {
                accept_message(*r.msg, v, d, b);
            });
            CHECK(by_kind.json == by_message.json);
            CHECK(by_kind.buffers == by_message.buffers);
            CHECK(by_kind.null_after_refusal);
            CHECK(by_message.null_after_refusal);
            // A refusal must not leave attachments behind, even if some were added before the tree
            // was found unfit.
            if (by_kind.json == "std::invalid_argument")
                CHECK(by_kind.buffers == entry);
            if (entry.empty())
                CHECK(by_kind.json == r.json);
            // Entries already in the list stay as they were, first.
            REQUIRE(by_kind.buffers.size() >= entry.size());
            // The REQUIRE above keeps begin() + entry.size() inside the list.
            CHECK(buffer_list(by_kind.buffers.begin(), by_kind.buffers.begin() + entry.size()) == entry);
        }
    }
}

TEST_CASE("a binary's placeholder is numbered after the entries already in the list, and shares its buffer") {
    const buffer x = bytes("xx");
    buffer_list buffers = {bytes("a"), bytes("b")};
    rapidjson::Document doc;
    rapidjson::Value value;
    // The message is a temporary that ends with this statement, so the checks afterwards read just
    // the value and the list.
    accept_binary_message(static_cast<const binary_message&>(*binary_message::create(x)), value, doc, buffers);
    // RapidJSON's operator[] with a name needs an object, so a wrong kind has to stop the test
    // here.
    REQUIRE(value.IsObject());
    CHECK(value["_placeholder"].IsTrue());
    CHECK(value["num"].GetInt() == 2);
    REQUIRE(buffers.size() == 3);
    CHECK(buffers[2] == x);
}
