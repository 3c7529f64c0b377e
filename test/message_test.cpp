// The message tree: kinds, neutral answers, shared fallbacks, ownership.
#include <catch.hpp>

#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <kiv/kiv_message.h>

using namespace kiv;

namespace {

// One row of the table the first two tests loop over. The name goes to INFO, so a failed check
// says which kind of node it was looking at.
struct made_node {
    const char* name;
    std::shared_ptr<message> node;
    message::flag flag;
};

// Builds new nodes on each call, so no test sees another's changes. The scalar, string and binary
// payloads differ from the neutral answers (5 rather than 0, true rather than false), so a getter
// that ignored the kind would show. A kind without a row here is skipped by both loops.
std::vector<made_node> one_of_each() {
    return {
        {"int", int_message::create(5), message::flag_int},
        {"double", double_message::create(2.5), message::flag_double},
        {"string", string_message::create(std::string("text")), message::flag_string},
        {"binary", binary_message::create(std::make_shared<const std::string>("xyz")), message::flag_binary},
        {"array", array_message::create(), message::flag_array},
        {"object", object_message::create(), message::flag_object},
        {"bool", bool_message::create(true), message::flag_bool},
        {"null", null_message::create(), message::flag_null},
    };
}

}  // namespace

TEST_CASE("each factory makes a node of its kind, with the fixed flag numbers") {
    // The numbers are written out because the loop below compares one enumerator with another: if
    // the enumerators were reordered, both sides would move together and it would still pass.
    CHECK(message::flag_int == 0);
    CHECK(message::flag_double == 1);
    CHECK(message::flag_string == 2);
    CHECK(message::flag_binary == 3);
    CHECK(message::flag_array == 4);
    CHECK(message::flag_object == 5);
    CHECK(message::flag_bool == 6);
    CHECK(message::flag_null == 7);
    for (const auto& made : one_of_each()) {
        INFO(made.name);
        CHECK(made.node->get_flag() == made.flag);
    }
}

TEST_CASE("a node asked for a kind it does not hold answers with the neutral value") {
    for (const auto& made : one_of_each()) {
        INFO(made.name);
        // The const reference selects the const overloads of get_vector and get_map. The non-const
        // ones hand out a writable fallback and are tested separately.
        const message& node = *made.node;
        if (made.flag != message::flag_bool)
            CHECK_FALSE(node.get_bool());
        if (made.flag != message::flag_int)
            CHECK(node.get_int() == 0);
        // Integers are left out here as well as doubles, because the integer node answers 5.0 and
        // not the neutral 0.0.
        if (made.flag != message::flag_int && made.flag != message::flag_double)
            CHECK(node.get_double() == 0.0);
        if (made.flag != message::flag_string)
            CHECK(node.get_string().empty());
        // The neutral answer is an empty pointer, not an empty buffer, so a caller has to test it
        // before reading through it.
        if (made.flag != message::flag_binary)
            CHECK(node.get_binary() == nullptr);
        if (made.flag != message::flag_array)
            CHECK(node.get_vector().empty());
        if (made.flag != message::flag_object)
            CHECK(node.get_map().empty());
    }
}

TEST_CASE("only an integer converts, to double") {
    CHECK(int_message::create(5)->get_double() == 5.0);
    // A double holds every integer up to 2^53 in magnitude exactly, so this can be compared with
    // == and no tolerance.
    CHECK(int_message::create(-(std::int64_t(1) << 53))->get_double() == -9007199254740992.0);
    // No truncation to 2: a double node asked for an integer answers as any other wrong kind does.
    CHECK(double_message::create(2.5)->get_int() == 0);
    CHECK(bool_message::create(true)->get_int() == 0);
    CHECK(bool_message::create(true)->get_double() == 0.0);
    CHECK_FALSE(int_message::create(1)->get_bool());
    CHECK(int_message::create(INT64_MIN)->get_int() == INT64_MIN);
}

TEST_CASE("what is written into a fallback container lasts until its next call") {
    auto null_node = null_message::create();
    auto int_node = int_message::create(1);

    // The child lands in the fallback, not in the null node. The checks below ask a different
    // node, int_node, which shows that the non-const fallback is shared between nodes.
    null_node->get_vector().push_back(int_message::create(7));
    const message& const_view = *null_node;
    CHECK(const_view.get_vector().empty());  // the const overload has its own fallback
    CHECK(int_node->get_vector().empty());   // the next non-const call empties it

    auto held = int_message::create(9);
    null_node->get_map()["k"] = held;
    // One owner is held, the other is the entry in the fallback map.
    CHECK(held.use_count() == 2);
    // This call is also what drops the map's reference. Without it the count below would still be
    // 2.
    CHECK(int_node->get_map().empty());
    CHECK(held.use_count() == 1);  // the emptying released the node
}

TEST_CASE("each thread writes into a fallback container of its own") {
    auto null_node = null_message::create();
    // Both references are taken once and used to the end. Asking null_node again would empty the
    // containers and spoil the size checks after the join.
    auto& vector = null_node->get_vector();
    auto& map = null_node->get_map();
    vector.push_back(int_message::create(7));
    map["k"] = int_message::create(8);
    // Joined at once, so the checks inside the lambda run while the main thread waits; Catch
    // assertions are not made to run in two threads at the same time.
    std::thread([] {
        auto other = bool_message::create(true);
        other->get_vector().push_back(null_message::create());
        other->get_map()["x"] = null_message::create();
        CHECK(other->get_vector().empty());  // this thread's next call empties its own
        CHECK(other->get_map().empty());
    }).join();
    CHECK(vector.size() == 1);  // untouched by the other thread's calls
    CHECK(map.size() == 1);
}

// A node is reached only through its pointer: copying would slice it, and
// assigning across kinds would leave a flag that lies about what it holds.
template <typename Node>
constexpr bool reached_only_by_pointer() {
    // These traits judge from outside the class, so a protected or private constructor counts as
    // absent too. One usable copy or move is enough to make the result false.
    return !std::is_copy_constructible<Node>::value && !std::is_copy_assignable<Node>::value &&
           !std::is_move_constructible<Node>::value && !std::is_move_assignable<Node>::value;
}
// Checked while compiling, so a node class that becomes copyable stops the build. The base is
// listed too, as slicing would go through its copy constructor.
static_assert(reached_only_by_pointer<message>());
static_assert(reached_only_by_pointer<int_message>());
static_assert(reached_only_by_pointer<string_message>());
static_assert(reached_only_by_pointer<binary_message>());
static_assert(reached_only_by_pointer<array_message>());
static_assert(reached_only_by_pointer<object_message>());

TEST_CASE("object members iterate in ascending byte-wise key order") {
    auto object = object_message::create();
    auto& members = object->get_map();
    // The order of insertion is deliberately not the sorted one. "\xff" tells the byte order
    // apart: compared as signed chars it would be -1 and come first, compared as bytes it is 255
    // and comes last.
    for (const char* key : {"desc", "bin1", "bin2", "bin", "\xff", "B", ""})
        members[key] = null_message::create();
    std::vector<std::string> keys;
    for (const auto& member : object->get_map())
        keys.push_back(member.first);
    CHECK(keys == (std::vector<std::string>{"", "B", "bin", "bin1", "bin2", "desc", "\xff"}));

    // Assigning to a key that exists replaces its node, so the size stays 7.
    members["desc"] = int_message::create(2);
    CHECK(object->get_map().size() == 7);
    CHECK(object->get_map()["desc"]->get_int() == 2);
}

TEST_CASE("a binary node shares its buffer; a string node keeps every byte") {
    // The length is passed because construction from a plain literal would stop at the NUL and
    // keep only "a".
    auto buffer = std::make_shared<const std::string>(std::string("a\0b", 3));
    {
        auto node = binary_message::create(buffer);
        CHECK(buffer.use_count() == 2);
        // Comparing shared pointers compares addresses, so an equal copy of the bytes would fail
        // here.
        CHECK(node->get_binary() == buffer);
    }
    CHECK(buffer.use_count() == 1);

    const std::string with_nul("x\0y\0", 4);
    CHECK(string_message::create(with_nul)->get_string() == with_nul);
    CHECK(string_message::create(with_nul)->get_string().size() == 4);

    // 100 characters are too many for the in-place storage of common string implementations, so a
    // move hands over the heap block and the address stays the same.
    std::string moved(100, 'm');
    const char* storage = moved.data();
    auto node = string_message::create(std::move(moved));
    CHECK(moved.empty());                         // NOLINT(bugprone-use-after-move): the factory promises it
    CHECK(node->get_string().data() == storage);  // moved in, not copied
}

TEST_CASE("containers hold children shared, and release them with themselves") {
    auto child = string_message::create(std::string("c"));
    {
        auto array = array_message::create();
        auto object = object_message::create();
        array->get_vector().push_back(child);
        array->get_vector().push_back(nullptr);
        object->get_map()["a"] = child;
        // The local variable, the array and the object each own the child once.
        CHECK(child.use_count() == 3);
        CHECK(array->get_vector().size() == 2);
    }
    CHECK(child.use_count() == 1);
}

TEST_CASE("a tree of any depth is destroyed without deep recursion, and shared parts survive it") {
    // Two million levels, arrays and objects taking turns: recursion of a
    // frame or more a level would overflow any thread's stack.
    constexpr int levels = 2000000;
    auto kept = array_message::create();
    kept->get_vector().push_back(int_message::create(7));
    std::weak_ptr<message> bottom;
    {
        // The second owner of kept, which becomes the innermost part of the tree. When the tree
        // goes, kept must drop back to one owner with its child still in place.
        std::shared_ptr<message> tree = kept;
        for (int level = 0; level < levels; ++level) {
            auto outer = level % 2 ? object_message::create() : array_message::create();
            if (level % 2)
                outer->get_map()["k"] = std::move(tree);
            else
                outer->get_vector().push_back(std::move(tree));
            // The first wrapper is the deepest node that only the tree owns. Once it has expired,
            // destruction has gone through all the levels above it.
            if (level == 0)
                bottom = outer;
            tree = std::move(outer);
        }
    }
    CHECK(bottom.expired());
    // REQUIRE rather than CHECK, since the last line indexes the vector and must not run if it was
    // emptied.
    REQUIRE(kept.use_count() == 1);
    REQUIRE(kept->get_vector().size() == 1);  // held elsewhere: released, not emptied
    CHECK(kept->get_vector()[0]->get_int() == 7);
}
