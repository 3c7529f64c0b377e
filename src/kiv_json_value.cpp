// The RapidJSON value mapping: a message tree to a RapidJSON value
// (accept_*_message) and a RapidJSON value to a message tree (from_json).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_packet.h>
#include "detail/json_encoding.h"
#include "detail/json_reader.h"
#include "detail/json_text.h"
#include "detail/tree_builder.h"

namespace kiv {

namespace {

// RapidJSON counts the bytes of a string and the elements of an array in 32
// bits; a longer one is refused rather than cut.
rapidjson::SizeType json_size(std::size_t n) {
    if (n > std::numeric_limits<rapidjson::SizeType>::max())
        throw std::length_error("kiv: a string or array too long for a RapidJSON value");
    return static_cast<rapidjson::SizeType>(n);
}

// Fills one value, and the values of its elements and members in turn,
// through a cursor on the value being filled. `doc` may be null for a leaf.
class value_encoder : public detail::json_encoding<value_encoder> {
public:
    value_encoder(rapidjson::Value& value, rapidjson::Document* doc, buffer_list& buffers)
        : json_encoding(buffers), target_(&value), doc_(doc) {}

    void write_null() { target_->SetNull(); }
    void write_bool(bool b) { target_->SetBool(b); }
    void write_int(std::int64_t i) { target_->SetInt64(i); }
    void write_double(double d) { target_->SetDouble(d); }
    void write_string(const std::string& s) {
        check_text(s);
        target_->SetString(rapidjson::StringRef(s.data(), json_size(s.size())));
    }

    void write_placeholder(int num) {
        auto& allocator = doc_->GetAllocator();
        target_->SetObject();
        target_->AddMember(rapidjson::StringRef(detail::placeholder_key), true, allocator);
        target_->AddMember(rapidjson::StringRef(detail::num_key), num, allocator);
    }

    void write_array(const std::vector<std::shared_ptr<message>>& elements) {
        auto& allocator = doc_->GetAllocator();
        rapidjson::Value& array = *target_;
        array.SetArray();
        array.Reserve(json_size(elements.size()), allocator);
        for (const auto& element : elements) {
            rapidjson::Value item;
            fill(item, [&] { node(element.get()); });
            array.PushBack(item, allocator);
        }
    }

    void write_object(const std::map<std::string, std::shared_ptr<message>>& members) {
        auto& allocator = doc_->GetAllocator();
        rapidjson::Value& object = *target_;
        object.SetObject();
        for (const auto& entry : members) {
            check_text(entry.first);
            rapidjson::Value key(entry.first.data(), json_size(entry.first.size()), allocator);
            rapidjson::Value item;
            fill(item, [&] { member(entry.first, entry.second.get()); });
            object.AddMember(key, item, allocator);
        }
    }

private:
    // Runs `encode` with `item` as the value being filled.
    template <typename Encode>
    void fill(rapidjson::Value& item, const Encode& encode) {
        rapidjson::Value* const outer = target_;
        target_ = &item;
        encode();
        target_ = outer;
    }

    rapidjson::Value* target_;
    rapidjson::Document* doc_;
};

// Fills `value` through an encoder on `doc` and `buffers`; a refused tree
// leaves `value` null and `buffers` as they were.
template <typename Fill>
void fill_tree(rapidjson::Value& value, rapidjson::Document& doc, buffer_list& buffers, const Fill& fill) {
    const std::size_t entry_size = buffers.size();
    try {
        value_encoder encoder(value, &doc, buffers);
        fill(encoder);
    } catch (...) {
        buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(entry_size), buffers.end());
        value.SetNull();
        throw;
    }
}

// A leaf needs neither a document nor a buffer list.
template <typename Fill>
void fill_leaf(rapidjson::Value& value, const Fill& fill) {
    buffer_list none;
    value_encoder encoder(value, nullptr, none);
    fill(encoder);
}

// RapidJSON's handler interface, through which Value::Accept walks a value,
// on the tree builder's events. A key lives in the value, which outlasts
// the walk, so it need not be copied. A string or key that holds a high
// surrogate's bytes right before a low one's stops the walk, as it stops
// kiv's reader (see json_text.h).
class builder_handler {
public:
    explicit builder_handler(detail::tree_builder& builder) : builder_(builder) {}

    bool Null() { return builder_.null(); }
    bool Bool(bool b) { return builder_.boolean(b); }
    bool Int(int i) { return builder_.int64(i); }
    bool Uint(unsigned u) { return builder_.int64(u); }
    bool Int64(std::int64_t i) { return builder_.int64(i); }
    bool Uint64(std::uint64_t u) { return builder_.uint64(u); }
    bool Double(double d) { return builder_.real(d); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return !detail::holds_split_pair({text, length}) && builder_.string(std::string(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        return !detail::holds_split_pair({text, length}) && builder_.key(text, length, false);
    }
    bool StartObject() { return builder_.start_object(); }
    bool EndObject(rapidjson::SizeType) { return builder_.end_object(); }
    bool StartArray() { return builder_.start_array(); }
    bool EndArray(rapidjson::SizeType) { return builder_.end_array(); }

private:
    detail::tree_builder& builder_;
};

}  // namespace

void accept_message(const message& msg, rapidjson::Value& value, rapidjson::Document& doc, buffer_list& buffers) {
    fill_tree(value, doc, buffers, [&](value_encoder& encoder) { encoder.node(&msg); });
}

void accept_null_message(rapidjson::Value& value) {
    fill_leaf(value, [](value_encoder& encoder) { encoder.null(); });
}

void accept_bool_message(const bool_message& msg, rapidjson::Value& value) {
    fill_leaf(value, [&](value_encoder& encoder) { encoder.boolean(msg.get_bool()); });
}

void accept_int_message(const int_message& msg, rapidjson::Value& value) {
    fill_leaf(value, [&](value_encoder& encoder) { encoder.integer(msg.get_int()); });
}

void accept_double_message(const double_message& msg, rapidjson::Value& value) {
    fill_leaf(value, [&](value_encoder& encoder) { encoder.real(msg.get_double()); });
}

void accept_string_message(const string_message& msg, rapidjson::Value& value) {
    fill_leaf(value, [&](value_encoder& encoder) { encoder.string(msg.get_string()); });
}

void accept_binary_message(const binary_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                           buffer_list& buffers) {
    fill_tree(value, doc, buffers, [&](value_encoder& encoder) { encoder.binary(msg.get_binary()); });
}

void accept_array_message(const array_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                          buffer_list& buffers) {
    fill_tree(value, doc, buffers, [&](value_encoder& encoder) { encoder.array(msg.get_vector()); });
}

void accept_object_message(const object_message& msg, rapidjson::Value& value, rapidjson::Document& doc,
                           buffer_list& buffers) {
    fill_tree(value, doc, buffers, [&](value_encoder& encoder) { encoder.object(msg.get_map()); });
}

std::shared_ptr<message> from_json(const rapidjson::Value& value, const buffer_list& buffers) {
    detail::tree_builder builder(buffers, detail::unbounded_tree);
    builder_handler handler(builder);
    if (!value.Accept(handler))
        return nullptr;
    return builder.take_root();
}

}  // namespace kiv
