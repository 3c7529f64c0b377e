// The message value tree: the application data that one packet carries.
//
// A message is a JSON-like tree whose leaves may also be binary buffers.
// Nodes are made only by the variants' static `create` functions and are
// always held through `std::shared_ptr<message>`, so one node may sit in
// several containers, packets and application objects at once. Leaves
// never change once made; a decoded tree shares one node among its equal
// null, boolean and small integer leaves.
//
// Asking a node for a kind it does not hold is not an error: the base class
// answers with a neutral value (false, 0, 0.0, an empty string, an empty
// pointer, an empty container).
//
// The accessors below are for building trees and for code that made the
// tree it reads. A tree received from a peer is read through
// kiv::message_view (kiv_view.h) or converted into C++ values
// (kiv_convert.h): there any element or member may be an empty pointer,
// which the accessors do not check (`get_map().count("n") == 1` and then
// `get_map().at("n")->get_flag()` dereferences null), `get_vector()[i]`
// indexes without a bound, and the non-const `get_map()[key]` inserts a
// member into the tree, as a std::map does. Nothing makes a received tree
// immutable: leave it unchanged, since its nodes may be shared.
//
// Threads: any number of threads may read messages at once, through every
// accessor, the non-const fallbacks included. A tree may be made or decoded
// on one thread and read or destroyed on another. Changing a container while
// another thread reads it needs the caller's own synchronisation.
#ifndef KIV_MESSAGE_H
#define KIV_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiv_export.h"

namespace kiv {

// A node of a message tree: its kind, and an accessor for each kind.
class KIV_API message {
public:
    // The kind of a node, one for each variant below.
    enum flag : std::int32_t {
        flag_int = 0,     // int_message
        flag_double = 1,  // double_message
        flag_string = 2,  // string_message
        flag_binary = 3,  // binary_message
        flag_array = 4,   // array_message
        flag_object = 5,  // object_message
        flag_bool = 6,    // bool_message
        flag_null = 7     // null_message
    };

    virtual ~message();

    // Nodes are only made by `create` and held by pointer: copying one would
    // slice it, and assigning one node to another would mislabel it.
    message(const message&) = delete;
    message& operator=(const message&) = delete;

    // The node's kind.
    flag get_flag() const { return flag_; }

    // The value of a node of that kind; false, 0, 0.0 or the empty string
    // for a node of another kind.
    virtual bool get_bool() const;
    virtual std::int64_t get_int() const;
    virtual double get_double() const;
    virtual const std::string& get_string() const;
    // An empty pointer, not a pointer to an empty buffer, when not binary.
    virtual const std::shared_ptr<const std::string>& get_binary() const;

    // The const overloads of a node that lacks the kind return an empty
    // container that nobody writes. The non-const ones return one of the
    // calling thread's own, emptied again at every call: what a caller
    // writes into it lasts only until that thread's next call of the same
    // overload on a node that lacks the kind.
    virtual const std::vector<std::shared_ptr<message>>& get_vector() const;
    virtual std::vector<std::shared_ptr<message>>& get_vector();
    virtual const std::map<std::string, std::shared_ptr<message>>& get_map() const;
    virtual std::map<std::string, std::shared_ptr<message>>& get_map();

protected:
    // For the variants, which give their own kind.
    explicit message(flag f) : flag_(f) {}

private:
    flag flag_;
};

// The null of JSON.
class KIV_API null_message : public message {
public:
    // A null node.
    static std::shared_ptr<message> create();

protected:
    null_message() : message(flag_null) {}
};

// A boolean.
class KIV_API bool_message : public message {
public:
    // A node holding `value`.
    static std::shared_ptr<message> create(bool value);

    bool get_bool() const override { return value_; }

protected:
    // Nodes are made by create().
    explicit bool_message(bool value) : message(flag_bool), value_(value) {}

private:
    bool value_;
};

// A signed 64-bit integer.
class KIV_API int_message : public message {
public:
    // A node holding `value`.
    static std::shared_ptr<message> create(std::int64_t value);

    std::int64_t get_int() const override { return value_; }
    // Exact up to 2^53 in magnitude, rounded to nearest beyond.
    double get_double() const override { return static_cast<double>(value_); }

protected:
    // Nodes are made by create().
    explicit int_message(std::int64_t value) : message(flag_int), value_(value) {}

private:
    std::int64_t value_;
};

// Holds a double only: get_int() of a double node is 0, not a conversion.
class KIV_API double_message : public message {
public:
    // A node holding `value`, NaN and the infinities included.
    static std::shared_ptr<message> create(double value);

    double get_double() const override { return value_; }

protected:
    // Nodes are made by create().
    explicit double_message(double value) : message(flag_double), value_(value) {}

private:
    double value_;
};

// A byte string, taken as given: zero bytes included, encoding unchecked.
class KIV_API string_message : public message {
public:
    // A node holding a copy of `value`.
    static std::shared_ptr<message> create(const std::string& value);
    // Moves the text in; the argument is left empty.
    static std::shared_ptr<message> create(std::string&& value);

    const std::string& get_string() const override { return value_; }

protected:
    // Nodes are made by create().
    explicit string_message(std::string value) : message(flag_string), value_(std::move(value)) {}

private:
    std::string value_;
};

// Shares the caller's buffer: no byte is copied, and get_binary() returns a
// pointer equal to the one given.
class KIV_API binary_message : public message {
public:
    // A node sharing `value`.
    static std::shared_ptr<message> create(const std::shared_ptr<const std::string>& value);

    const std::shared_ptr<const std::string>& get_binary() const override { return value_; }

protected:
    // Nodes are made by create().
    explicit binary_message(std::shared_ptr<const std::string> value)
        : message(flag_binary), value_(std::move(value)) {}

private:
    std::shared_ptr<const std::string> value_;
};

// Elements in index order; an element may be an empty pointer.
class KIV_API array_message : public message {
public:
    // An empty array.
    static std::shared_ptr<message> create();
    // Destroys a tree of any depth within a small, fixed stack.
    ~array_message() override;

    const std::vector<std::shared_ptr<message>>& get_vector() const override { return value_; }
    std::vector<std::shared_ptr<message>>& get_vector() override { return value_; }

protected:
    array_message() : message(flag_array) {}

private:
    std::vector<std::shared_ptr<message>> value_;
};

// Unique keys in ascending byte-wise order; a value may be an empty pointer.
class KIV_API object_message : public message {
public:
    // An empty object.
    static std::shared_ptr<message> create();
    // Destroys a tree of any depth within a small, fixed stack.
    ~object_message() override;

    const std::map<std::string, std::shared_ptr<message>>& get_map() const override { return value_; }
    std::map<std::string, std::shared_ptr<message>>& get_map() override { return value_; }

protected:
    object_message() : message(flag_object) {}

private:
    std::map<std::string, std::shared_ptr<message>> value_;
};

}  // namespace kiv

#endif
