// The compact read path: documents read with the tree path's answers, their
// views, the tree built from them, and the manager's opt-in with its reused
// storage and the tree built on demand from several threads.
#include <catch.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_convert.h>
#include <kiv/kiv_document.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include "detail/json_reader.h"
#include "view_compare.h"

using namespace kiv;
using namespace kiv_test;

namespace {

// Each call makes new strings, so a test that later compares buffer pointers must keep one list
// and pass that. With two entries, only "num" 0 and 1 name an attachment; 2 is the first that
// names none.
buffer_list two_buffers() {
    return {std::make_shared<const std::string>("zero"), std::make_shared<const std::string>("one")};
}

// Reads `text` both ways and checks that they agree: the same status and
// offset, views with the same answers, and a tree from the document equal
// to the tree path's.
void check_same_answers(const std::string& text, const buffer_list& buffers) {
    INFO("text: " << text);
    // The tree path's result is the reference. Both readers get the same `buffers`, so a
    // placeholder has to lead to the same attachment in each.
    const json_result tree = detail::read_json(text, 0, buffers);
    compact_document doc;
    const json_error error = doc.read(text, 0, buffers);
    CHECK(error == tree.error);
    CHECK(doc.offset() == tree.offset);
    // The status alone decides whether there is a value. The text "null" reads without error, so
    // the document has a value there, though that value is a null.
    CHECK(doc.has_value() == (error == json_error::none));
    // After a failed read there is no root to view and no tree to build; the status and offset
    // checked above are all that a malformed text can be compared by.
    if (error != json_error::none)
        return;
    const std::shared_ptr<message> tree_value = tree.value;  // kept: a view needs a lasting pointer
    CHECK(view_difference(message_view(tree_value), doc.root()) == "");
    // Backwards, members come in descending key order whatever order the
    // document keeps them in.
    const message_view tree_root(tree_value);
    // Both iterators start past the last member and step back together, so each pair of keys comes
    // from the same place in the two orders.
    auto tree_member = tree_root.members().end();
    // The step comes before the read because end() refers to no member. For {"b":1,"a":2} the keys
    // compared are "b", then "a". A root without members has begin() equal to end(), and the body
    // does not run.
    for (auto member = doc.root().members().end(); member != doc.root().members().begin();) {
        --member;
        --tree_member;
        CHECK((*member).key == (*tree_member).key);
    }
    // The built tree is compared twice, as a message and through a view, so both ways of reading
    // it have to give the tree path's answers.
    const std::shared_ptr<message> built = doc.to_tree();
    CHECK(equal(built, tree_value));
    CHECK(view_difference(message_view(built), message_view(tree_value)) == "");
}

}  // namespace

TEST_CASE("a compact document reads every text as the tree path does") {
    const std::string big_string(300, 'x');
    const char* const texts[] = {
        "null",
        "true",
        "false",
        "0",
        "-0",
        "42",
        "-9223372036854775808",
        "9223372036854775807",
        "9223372036854775808",
        "18446744073709551615",
        "18446744073709551616",
        "1.5",
        "-2.5e-3",
        "1e308",
        "0.1",
        "123456789012345678901234567890",
        "\"\"",
        "\"plain\"",
        "\"esc\\n\\t\\\"\\\\\\/\\u00e9\\ud83d\\ude00\"",
        "[]",
        "{}",
        "[1,[2,[3,[]]],{}]",
        " [ 1 , 2 ] ",
        "{\"b\":1,\"a\":2,\"c\":[true,null]}",
        "{\"a\":1,\"a\":2}",
        "{\"b\":1,\"a\":2,\"b\":3,\"a\":[4]}",
        "{\"ab\":1,\"a\":2,\"\":3}",
        "{\"k\\u0065y\":1,\"key\":2}",
        // Objects of a few members, kept in the order read, and of more,
        // sorted, at the edge between them, with repeated keys.
        "{\"h\":8,\"g\":7,\"f\":6,\"e\":5,\"d\":4,\"c\":3,\"b\":2,\"a\":1}",
        "{\"i\":9,\"h\":8,\"g\":7,\"f\":6,\"e\":5,\"d\":4,\"c\":3,\"b\":2,\"a\":1}",
        "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9}",
        "{\"h\":8,\"g\":7,\"f\":6,\"e\":5,\"d\":4,\"c\":3,\"b\":2,\"a\":1,\"h\":0}",
        "{\"b\":1,\"ab\":2,\"b\":3,\"a\":4,\"ab\":5,\"b\":6,\"\":7,\"ba\":8}",
        "{\"user\":\"ann\",\"text\":\"hi\",\"room\":\"r\",\"ts\":1,\"read\":true,\"text\":\"again\"}",
        ("{\"q\":1,\"p\":2,\"o\":3,\"n\":4,\"m\":5,\"l\":6,\"k\":7,\"j\":8,\"i\":9,\"h\":10,\"g\":11,"
         "\"f\":12,\"e\":13,\"d\":14,\"c\":15,\"b\":16,\"a\":17,\"q\":18}"),
        "[\"\\u0000nul\",\"caf\xc3\xa9\",\"\xff\xfe not UTF-8\"]",
        // Placeholders, as the tree builder tells them.
        "{\"_placeholder\":true,\"num\":0}",
        "[{\"_placeholder\":true,\"num\":1}]",
        "[{\"_placeholder\":true}]",
        "[{\"_placeholder\":true,\"num\":2}]",
        "[{\"_placeholder\":true,\"num\":-1}]",
        "[{\"_placeholder\":true,\"num\":1.0}]",
        "[{\"_placeholder\":true,\"num\":4294967296}]",
        "[{\"_placeholder\":false,\"num\":0}]",
        "[{\"_placeholder\":1,\"num\":0}]",
        "[{\"_placeholder\":false,\"_placeholder\":true,\"num\":0}]",
        "[{\"_placeholder\":true,\"num\":0,\"num\":1,\"other\":\"x\"}]",
        "[{\"num\":1,\"_placeholder\":true}]",
        "[{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"num\":1,\"_placeholder\":true}]",
        "{\"a\":{\"_placeholder\":true,\"num\":7},\"b\":{\"_placeholder\":true,\"num\":0}}",
        "[{\"_placeholder\":true,\"num\":0,\"x\":{\"_placeholder\":true,\"num\":9}},[1,{\"y\":2}]]",
        // Malformed: each stops where and why the tree path stops.
        "",
        " ",
        "[",
        "[1,]",
        "{\"a\"}",
        "{\"a\":}",
        "{a:1}",
        "tru",
        "nul",
        "01",
        "-",
        "1.",
        "1e",
        "1e400",
        "-1e400",
        "[1e400]",
        "1 2",
        "[1]x",
        "\"unterminated",
        "\"\\x\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"ctrl\x01\"",
        "{\"a\":1,}",
        "[1,2",
        "{\"a\":1",
        "[\"a\"\"b\"]",
    };
    // Valid and malformed texts go through the same check, which takes its expectation from the
    // tree path. A new text therefore needs only a line in the list, with no expected answer
    // beside it.
    for (const char* text : texts)
        check_same_answers(text, two_buffers());
    // The 300-character string serves as a value and as a key, longer in both places than a length
    // kept in one byte (at most 255) could tell.
    check_same_answers("[\"" + big_string + "\",{\"" + big_string + "\":1}]", two_buffers());
    // The explicit length of 7 keeps the NUL and what follows it in the string. Built from the
    // literal alone, the string would stop at "[1," and the NUL would never reach the readers.
    check_same_answers(std::string("[1,\0 2]", 7), two_buffers());  // the text ends at its NUL

    // The depth limit, at its edge and past it.
    for (std::size_t depth : {max_json_depth - 1, max_json_depth, max_json_depth + 1}) {
        // A depth of 3 would give "[[[]]]". There are no placeholders in these texts, so the
        // buffer list is empty.
        check_same_answers(std::string(depth, '[') + std::string(depth, ']'), {});
        // Objects are nested apart from arrays, so that each kind of container meets the limit by
        // itself. A depth of 2 would give {"a":{"a":1}}, with a number inside the innermost object
        // where the arrays have nothing.
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i)
            objects += "{\"a\":";
        check_same_answers(objects + "1" + std::string(depth, '}'), {});
    }
}

TEST_CASE("a view of a compact document reads as a view of the tree") {
    compact_document doc;
    // Kept for the whole test: the checks on "bin" compare shared pointers with buffers[1], and a
    // second call of two_buffers() would give other pointers for the same bytes.
    const buffer_list buffers = two_buffers();
    REQUIRE(doc.read("[\"chat\",{\"nick\":\"ann\",\"n\":5,\"x\":2.5,\"tags\":[\"a\",\"b\"],\"bin\":"
                     "{\"_placeholder\":true,\"num\":1},\"gone\":{\"_placeholder\":true,\"num\":9},\"nil\":null}]",
                     0, buffers) == json_error::none);
    const message_view args = doc.root();
    CHECK(args.node() == nullptr);  // no tree behind it
    CHECK(args[0] == "chat");
    CHECK(args[1]["n"] == 5);
    // 5 lies within the 0 to 255 of the narrow type, so the conversion yields a value.
    CHECK(args[1]["n"].as<std::uint8_t>() == std::uint8_t{5});
    CHECK(args[1]["x"].get_double() == 2.5);
    // 2.5 has a fraction and is not rounded to make an integer; the answer is an empty optional.
    CHECK(args[1]["x"].as_int() == std::nullopt);
    CHECK(args[1].value("nick", "anonymous") == std::string_view("ann"));
    CHECK(args[1].value("missing", std::string("anonymous")) == "anonymous");
    // A JSON null is a value that is there, unlike a missing member. The walk over the members
    // below marks it "nil+", while "gone" gets a minus.
    CHECK(args[1]["nil"] == nullptr);
    CHECK(args.at_pointer("/1/tags/1") == "b");
    CHECK(args[1]["bin"].get_binary() == buffers[1]);  // shared, not copied
    CHECK(args[1]["bin"].as<std::shared_ptr<const std::string>>() == buffers[1]);
    CHECK_FALSE(args[1]["gone"].exists());  // a placeholder that names no attachment
    CHECK_FALSE(args[1].contains("gone"));
    // "gone" still counts as a member: nick, n, x, tags, bin, gone and nil make 7, even though
    // contains("gone") is false.
    CHECK(args[1].size() == 7);
    // The array has two elements, so index 5 is past its end, and the next check indexes a string.
    // Both give a view of nothing instead of an error, which is what lets lookups be chained.
    CHECK(args[5].exists() == false);
    CHECK(args[0][0].exists() == false);
    std::string keys;
    // The text has the members as nick, n, x, tags and so on, but the walk must give them in
    // ascending key order. The sign after each key tells whether its value exists.
    for (auto [key, member] : args[1].members())
        keys += std::string(key) + (member ? "+" : "-") + ",";
    CHECK(keys == "bin+,gone-,n+,nick+,nil+,tags+,x+,");
    std::string tags;
    for (message_view tag : args[1]["tags"])
        tags += std::string(tag.get_string());
    CHECK(tags == "ab");
    auto last = args[1].members().end();
    --last;
    CHECK((*last).key == "x");
}

TEST_CASE("a compact document keeps its storage and bounds its memory") {
    compact_document doc;
    const std::string text = "[\"chat\",{\"nick\":\"ann\",\"text\":\"hello there\",\"n\":[1,2,3]}]";
    REQUIRE(doc.read(text) == json_error::none);
    // Taken after the first read, when the document has grown to what this text needs; the
    // repeated reads of the same text must add nothing to it.
    const std::size_t held = doc.memory_bytes();
    // The address of the bytes of "chat" inside the document. It is compared only after further
    // reads, as a sign of whether the storage moved.
    const char* const bytes = doc.root()[0].get_string().data();
    for (int i = 0; i < 3; ++i)
        REQUIRE(doc.read(text) == json_error::none);
    CHECK(doc.memory_bytes() == held);
    CHECK(doc.root()[0].get_string().data() == bytes);  // the same buffer, read into again

    // The last argument bounds the memory of this read, and 64 bytes are too few for a text that
    // was read before without trouble. The failed read also drops the earlier value, so the root
    // and the tree are both empty afterwards.
    CHECK(doc.read(text, 0, {}, 64) == json_error::too_large);
    CHECK_FALSE(doc.has_value());
    CHECK_FALSE(doc.root().exists());
    CHECK(doc.to_tree() == nullptr);
    // A failed read does not spoil the document: the next one succeeds, with the memory held
    // earlier as its limit and a much shorter text.
    CHECK(doc.read("[1]", 0, {}, held) == json_error::none);
}

namespace {

// The fields cover an optional, a vector of variants and a tuple. In the text below, the tag 3 is
// an integer with no integer alternative to go to, so it is read as the double 3.0.
struct chat_event {
    std::string user;
    std::optional<std::int64_t> ts;
    std::vector<std::variant<std::string, double>> tags;
    std::tuple<int, bool> pair;
};
// The field names are also the JSON keys they are read from. The text's "bin" is not listed here,
// and the conversion passes over it.
KIV_FIELDS(chat_event, user, ts, tags, pair)

}  // namespace

TEST_CASE("the functions that take a view answer alike for a compact document's view") {
    const std::string text =
        "[\"chat\",{\"user\":\"ann\",\"ts\":17,\"tags\":[\"a\",2.5,3],\"pair\":[1,true],\"bin\":"
        "{\"_placeholder\":true,\"num\":0}}]";
    const buffer_list buffers = two_buffers();
    // The tree is held by name because the view `t` is used to the end of the test and needs a
    // pointer that lasts as long.
    const std::shared_ptr<message> tree = detail::read_json(text, 0, buffers).value;
    compact_document doc;
    REQUIRE(doc.read(text, 0, buffers) == json_error::none);
    const message_view t(tree);
    const message_view c = doc.root();

    const chat_event from_tree = from_message<chat_event>(t[1]);
    const chat_event from_doc = from_message<chat_event>(c[1]);
    CHECK(from_doc.user == "ann");
    CHECK(from_doc.ts == from_tree.ts);
    CHECK(from_doc.tags == from_tree.tags);
    CHECK(from_doc.pair == std::make_tuple(1, true));
    CHECK(from_message<std::string>(c[1], "user") == "ann");  // a member read by its key
    // A mismatch is told alike, with the same pointer and the same finding.
    const auto wrong_tree = try_from_message<std::tuple<int, int>>(t[1]["pair"]);
    const auto wrong_doc = try_from_message<std::tuple<int, int>>(c[1]["pair"]);
    // Required rather than checked, because the error is dereferenced right after.
    REQUIRE(wrong_doc.error);
    CHECK(std::string(wrong_doc.error->what()) == wrong_tree.error->what());
    // The first tag, "a", is not an int. The pointer is "/0" and not "/1/tags/0" because it counts
    // from the view that was passed in, not from the root of the document.
    CHECK(try_from_message<std::vector<int>>(c[1]["tags"]).error->pointer() == "/0");

    CHECK(equal(t, c));
    CHECK_FALSE(equal(c[1], c[0]));
    // The right side is the same tree view in both calls, so a difference between the two findings
    // can only come from the left one.
    CHECK(first_difference(c[1], t[0]) == first_difference(t[1], t[0]));
    CHECK(to_string(c) == to_string(t));
    buffer_list from_doc_buffers;
    buffer_list from_tree_buffers;
    CHECK(to_json(c, from_doc_buffers) == to_json(t, from_tree_buffers));
    CHECK(from_doc_buffers == from_tree_buffers);  // the same buffers, shared
    // Copying a member of a compact document gives a tree of its own, which is compared with the
    // matching node of the tree path.
    const std::shared_ptr<message> copy = deep_copy(c[1]);
    CHECK(equal(copy, tree->get_vector()[1]));
    CHECK(equal(from_message<std::shared_ptr<message>>(c), tree));  // a copy of the whole
}

namespace {

// One manager of each path, fed the same frames; each records its outcomes
// and keeps its delivered packets.
struct both_paths {
    packet_manager tree;
    packet_manager compact;
    std::vector<packet> from_tree;
    std::vector<packet> from_compact;

    // The callbacks capture `this`, so the object has to stay where it was constructed; in a copy
    // they would still fill the vectors of the first.
    both_paths() {
        compact.set_compact(true);
        tree.set_decode_callback([this](const packet& p) { from_tree.push_back(p); });
        compact.set_decode_callback([this](const packet& p) { from_compact.push_back(p); });
    }
};

}  // namespace

TEST_CASE("a compact manager delivers what the tree path delivers, with the same outcomes") {
    struct frame {
        bool binary;
        std::string bytes;
    };
    // The order matters, as the managers keep state between frames. "451-" announces one
    // attachment and "452-" two, and the binary frames after them supply these. "stray" comes when
    // no text frame before it has announced an attachment.
    const std::vector<frame> frames = {
        {false, "42[\"chat\",{\"nick\":\"ann\",\"n\":5}]"},
        {false, "42/nsp,7[\"a\",{\"b\":[1,2.5,null,true]}]"},
        {false, "43/nsp,7[\"ok\"]"},
        {false, "2"},
        {false, "451-[\"up\",{\"_placeholder\":true,\"num\":0}]"},
        {true, "\x01\x02"},
        {false, "452-[{\"_placeholder\":true,\"num\":1},{\"x\":{\"_placeholder\":true,\"num\":0}}]"},
        {true, "first"},
        {true, "second"},
        {false, "451-[{\"_placeholder\":true,\"num\":3}]"},  // names no attachment: malformed
        {true, "x"},
        {false, "451-[\"unnamed\"]"},  // its attachment named by none: malformed
        {true, "x"},
        {false, "42[{\"a\":{\"_placeholder\":true,\"num\":9},\"a\":1}]"},  // the unnamed one is replaced
        {false, "42[{\"a\":1,\"a\":{\"_placeholder\":true,\"num\":9}}]"},  // it is not: malformed
        {false, "451-[{\"_placeholder\":true,\"num\":0,\"x\":{\"_placeholder\":true,\"num\":9}}]"},
        {true, "y"},
        {false, "40{\"b\":1,\"_placeholder\":true,\"num\":0}"},  // the whole message names none
        {false, "42[\"bad\",]"},
        {false, "42[1] x"},
        {false, std::string("42[\"a\",\"a\"]\0tail", 16)},
        {true, "stray"},
        {false, "40"},
        {false, "44{\"message\":\"no\"}"},
    };
    both_paths paths;
    for (const frame& f : frames) {
        INFO("frame: " << f.bytes);
        if (f.binary)
            CHECK(paths.tree.put_binary(f.bytes) == paths.compact.put_binary(f.bytes));
        else
            CHECK(paths.tree.put_text(f.bytes) == paths.compact.put_text(f.bytes));
        // The single stream of frames, with put_payload's leniency.
        const std::string stream = f.binary ? '\x04' + f.bytes : f.bytes;
        // The outcome is not compared here; what these calls deliver is compared with the rest
        // below.
        paths.tree.put_payload(stream);
        paths.compact.put_payload(stream);
    }
    // The loop indexes both lists by one counter, so their sizes must agree first. The next check
    // keeps two nearly empty lists from passing as agreement.
    REQUIRE(paths.from_tree.size() == paths.from_compact.size());
    REQUIRE(paths.from_tree.size() > 10);
    for (std::size_t i = 0; i < paths.from_tree.size(); ++i) {
        const packet& t = paths.from_tree[i];
        const packet& c = paths.from_compact[i];
        INFO("packet " << i << ": " << to_string(t));
        CHECK(t.get_frame() == c.get_frame());
        CHECK(t.get_type() == c.get_type());
        CHECK(t.get_nsp() == c.get_nsp());
        CHECK(t.get_pack_id() == c.get_pack_id());
        CHECK(t.event_name() == c.event_name());
        CHECK_FALSE(t.is_compact());
        // The view is compared before get_message(), the call that asks a compact packet for its
        // tree.
        CHECK(view_difference(t.view(), c.view()) == "");
        CHECK(equal(t.get_message(), c.get_message()));
    }
}

TEST_CASE("a compact manager reuses its storage unless a packet that holds it was kept") {
    packet_manager manager;
    manager.set_compact(true);
    // The address of the event name's bytes in each delivery, in order: 0 to 2 for the first loop,
    // 3 for the kept packet, 4 and 5 for the two after it, 6 for the last. Equal addresses mean
    // that the storage was read into again.
    std::vector<const char*> names;
    std::vector<packet> kept;
    bool keep = false;
    manager.set_decode_callback([&](const packet& p) {
        CHECK(p.is_compact());
        names.push_back(p.view()[0].get_string().data());
        // The copy shares the document with the delivered packet, and this hold is what keeps the
        // manager from reusing the storage.
        if (keep)
            kept.push_back(p);
    });
    const std::string frame = "42[\"chat\",{\"text\":\"hello\"}]";
    for (int i = 0; i < 3; ++i)
        REQUIRE(manager.put_text(frame) == frame_outcome::delivered);
    CHECK(names[1] == names[0]);
    CHECK(names[2] == names[0]);

    keep = true;
    REQUIRE(manager.put_text("42[\"kept\",1]") == frame_outcome::delivered);
    keep = false;
    REQUIRE(manager.put_text("42[\"next\",2]") == frame_outcome::delivered);
    REQUIRE(manager.put_text(frame) == frame_outcome::delivered);
    CHECK(kept[0].view()[0] == "kept");  // not read into again
    CHECK(kept[0].view()[1] == 1);
    // The kept packet still owns the storage behind names[3], so the next packet cannot lie at the
    // same address.
    CHECK(names[4] != names[3]);
    CHECK(names[5] == names[4]);  // the fresh storage is reused in turn

    // Once the kept packet is dropped, its storage is no one's; the manager
    // holds one storage at a time, so it is freed.
    kept.clear();
    REQUIRE(manager.put_text(frame) == frame_outcome::delivered);
    CHECK(names[6] == names[4]);
}

TEST_CASE("a compact packet stays as read while its callback feeds the manager again, or throws") {
    packet_manager manager;
    manager.set_compact(true);
    std::vector<std::string> inner_names;
    bool feed_again = true;
    bool thrown = false;
    manager.set_decode_callback([&](const packet& p) {
        // Copied into a string because the recorded names outlive the callback, while the storage
        // of the packet is reused later.
        const std::string name(p.view()[0].get_string());
        if (name == "throw")
            throw std::runtime_error("the callback's");
        if (feed_again) {
            // Cleared before the nested call, or the inner packet's callback would feed the
            // manager as well, and so on without end.
            feed_again = false;
            REQUIRE(manager.put_text("42[\"inner\",{\"n\":2}]") == frame_outcome::delivered);
            CHECK(p.view()[0] == "outer");  // not read into by the inner packet
            CHECK(p.view()[1]["n"] == 1);
        }
        // Reached by the outer packet only after the inner delivery has returned, so "inner" is
        // recorded before "outer". The packet named "throw" leaves earlier and is not recorded.
        inner_names.push_back(name);
    });
    REQUIRE(manager.put_text("42[\"outer\",{\"n\":1}]") == frame_outcome::delivered);
    CHECK(inner_names == std::vector<std::string>({"inner", "outer"}));
    // The callback's exception comes out through put_text() to the caller. The delivery after it
    // shows that the manager still works once a callback has thrown.
    try {
        manager.put_text("42[\"throw\"]");
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    CHECK(thrown);
    REQUIRE(manager.put_text("42[\"after\",{\"n\":3}]") == frame_outcome::delivered);
    CHECK(inner_names.back() == "after");
}

TEST_CASE("the tree of a compact packet is built once, from several threads at once") {
    packet_manager tree_manager;
    packet_manager compact_manager;
    compact_manager.set_compact(true);
    // Both managers append here, so the order of the two put_text() calls decides the places: 0 is
    // the tree packet, 1 the compact one. The reference taken below needs the vector not to grow
    // after that.
    std::vector<packet> delivered;
    tree_manager.set_decode_callback([&](const packet& p) { delivered.push_back(p); });
    compact_manager.set_decode_callback([&](const packet& p) { delivered.push_back(p); });
    const std::string frame = "42[\"chat\",{\"nick\":\"ann\",\"tags\":[\"a\",\"b\"],\"n\":5,\"big\":1e300}]";
    REQUIRE(tree_manager.put_text(frame) == frame_outcome::delivered);
    REQUIRE(compact_manager.put_text(frame) == frame_outcome::delivered);
    REQUIRE(delivered.size() == 2);
    const packet& compact = delivered[1];

    constexpr int threads = 8;
    // Sized before the threads start; each thread writes only its own element, so no lock is
    // needed, and the vector is read after all have joined.
    std::vector<const message*> seen(threads);
    std::atomic<int> ready{0};
    std::atomic<int> read_right{0};  // Catch checks from the main thread only
    std::vector<std::thread> readers;
    readers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before those locals
        // end.
        readers.emplace_back([&, t] {
            const packet copy = compact;  // copies share the document and its tree
            // Each thread counts itself in and then spins until all eight have arrived, so that
            // their first calls of get_message() fall as close together as possible. Without this,
            // an early thread could build the tree before the others had started.
            ++ready;
            while (ready < threads) {
            }
            // Odd threads ask their own copy and even ones the shared packet, so four of each race
            // for the same tree. Only the address is kept, to show afterwards that all were given
            // one tree.
            seen[static_cast<std::size_t>(t)] = (t % 2 ? copy : compact).get_message().get();
            if (copy.view()[1]["nick"] == "ann" && copy.get_message()->get_vector().size() == 2)
                ++read_right;
        });
    }
    for (auto& reader : readers)
        reader.join();
    CHECK(read_right == threads);
    for (const message* node : seen)
        CHECK(node == seen[0]);
    // A later call from the main thread must return the same tree too, and not build another.
    CHECK(compact.get_message().get() == seen[0]);
    CHECK(equal(compact.get_message(), delivered[0].get_message()));
}
