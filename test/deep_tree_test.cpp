// Trees an application builds may nest far deeper than any packet: printing,
// copying, comparing and converting them must hold at a depth of a million,
// within a thread's ordinary stack. Where the long tests run shortened (the
// sanitizer and unoptimised builds, whose frames are several times larger),
// at 200,000, still far beyond what recursion would reach there.
#include <catch.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_compare.h>
#include <kiv/kiv_convert.h>
#include <kiv/kiv_event.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>
#include <kiv/kiv_view.h>

namespace {

constexpr std::size_t depth = KIV_LONG_TESTS ? 1000000 : 200000;

// `depth` containers, arrays and objects by turns, around the leaf 1:
// [{"k":[{"k":...1...}]}].
struct deep_tree {
    std::shared_ptr<kiv::message> root = kiv::array();
    kiv::message* innermost = nullptr;

    deep_tree() {
        kiv::message* at = root.get();
        for (std::size_t level = 1; level < depth; ++level) {
            auto next = level % 2 ? kiv::object() : kiv::array();
            if (at->get_flag() == kiv::message::flag_array)
                at->get_vector().push_back(next);
            else
                at->get_map()["k"] = next;
            at = next.get();
        }
        innermost = at;
        put(kiv::make(1));
    }

    void put(std::shared_ptr<kiv::message> leaf) {
        if (innermost->get_flag() == kiv::message::flag_array) {
            innermost->get_vector().clear();
            innermost->get_vector().push_back(std::move(leaf));
        } else {
            innermost->get_map()["k"] = std::move(leaf);
        }
    }
};

struct envelope {
    std::string kind;
    std::shared_ptr<kiv::message> payload;
};
KIV_FIELDS(envelope, kind, payload)

struct chain {
    std::vector<chain> next;
};
KIV_FIELDS(chain, next)

}  // namespace

TEST_CASE("a tree far deeper than recursion reaches prints, copies, compares and converts") {
    const deep_tree tree;

    const std::string text = kiv::to_string(tree.root);
    // Every array opens with "[" and every object with {"k": (5 bytes).
    CHECK(text.size() == depth / 2 * (1 + 5) + 1 + depth / 2 * 2);
    CHECK(text.compare(0, 8, "[{\"k\":[{") == 0);
    CHECK(text.compare(text.size() - 4, 4, "}]}]") == 0);

    const auto copy = kiv::deep_copy(tree.root);
    REQUIRE(copy != tree.root);
    CHECK(kiv::equal(tree.root, copy));
    CHECK_FALSE(kiv::first_difference(tree.root, copy));
    CHECK(kiv::to_string(kiv::message_view(copy)) == text);

    deep_tree other;
    other.put(kiv::make(2));
    CHECK_FALSE(kiv::equal(tree.root, other.root));
    const std::optional<std::string> where = kiv::first_difference(tree.root, other.root);
    REQUIRE(where);
    CHECK(where->size() == depth / 2 * 2 + depth / 2 * 2);  // "/0" and "/k" by turns
    CHECK(where->compare(0, 6, "/0/k/0") == 0);

    // A message inside a struct is shared when written and copied when read.
    const envelope e{"deep", tree.root};
    const auto written = kiv::to_message(e);
    const envelope read = kiv::from_message<envelope>(written);
    CHECK(read.payload != tree.root);
    CHECK(kiv::equal(read.payload, tree.root));
    const auto as_node = kiv::from_message<std::shared_ptr<kiv::message>>(tree.root);
    CHECK(kiv::equal(as_node, tree.root));
    const auto inside = kiv::to_message(std::vector<kiv::message_view>{kiv::message_view(tree.root)});
    CHECK(kiv::equal(kiv::message_view(inside)[0], kiv::message_view(tree.root)));
}

TEST_CASE("a type that holds itself stops at its depth limit on a tree far deeper than recursion reaches") {
    auto root = kiv::object();
    kiv::message* at = root.get();
    for (std::size_t level = 0; level < depth / 2; ++level) {
        auto child = kiv::object();
        at->get_map()["next"] = kiv::array({child});
        at = child.get();
    }
    const kiv::conversion_result<chain> result = kiv::try_from_message<chain>(root);
    REQUIRE(result.error);
    CHECK(result.error->found() == "a deeper nesting");
    CHECK_THROWS_AS(kiv::from_message<chain>(root), const kiv::conversion_error&);
}

namespace {

// A tree whose containers hold one another in a loop, the loop's last
// container holding the first again; the loop is cut when the tree goes, so
// that its nodes are freed.
struct loop_tree {
    std::shared_ptr<kiv::message> root;
    std::vector<std::shared_ptr<kiv::message>> loop;

    // `kinds` names the loop's containers, 'a' an array and 'o' an object;
    // each holds a leaf before its link, and the loop hangs below
    // `lead_in` arrays.
    loop_tree(const std::string& kinds, std::size_t lead_in) {
        for (char kind : kinds)
            loop.push_back(kind == 'a' ? kiv::array({1}) : kiv::object({{"a", 1}}));
        for (std::size_t i = 0; i < loop.size(); ++i)
            link(loop[i], loop[(i + 1) % loop.size()]);
        root = loop.front();
        for (std::size_t level = 0; level < lead_in; ++level)
            root = kiv::array({2, root});
    }
    ~loop_tree() {
        for (const auto& node : loop) {
            node->get_vector().clear();
            node->get_map().clear();
        }
    }
    loop_tree(const loop_tree&) = delete;
    loop_tree& operator=(const loop_tree&) = delete;

    static void link(const std::shared_ptr<kiv::message>& from, const std::shared_ptr<kiv::message>& to) {
        if (from->get_flag() == kiv::message::flag_array)
            from->get_vector().push_back(to);
        else
            from->get_map()["z"] = to;
    }
};

}  // namespace

TEST_CASE("a tree that holds itself stops every walk a little past the depth limit") {
    struct shape {
        const char* name;
        std::string kinds;
        std::size_t lead_in;
    };
    const shape shapes[] = {
        {"an array holding itself", "a", 0},
        {"an object holding itself", "o", 0},
        {"a loop of three, arrays and objects", "aoa", 0},
        {"a loop of 700 containers, longer than the limit", std::string(700, 'o'), 0},
        {"a loop below a lead-in of 300 arrays", "ao", 300},
    };
    // Each walk, given the tree and a twin of it, and whether it stopped
    // with its layer's refusal.
    using tree_ptr = std::shared_ptr<kiv::message>;
    struct walk {
        const char* name;
        std::function<void(const tree_ptr&, const tree_ptr&)> run;
    };
    const walk walks[] = {
        {"to_string",
         [](const tree_ptr& tree, const tree_ptr&) {
             const std::string text = kiv::to_string(tree);
             CHECK(text.find("<cycle>") != std::string::npos);
             CHECK(text.size() < 100000);
         }},
        {"equal", [](const tree_ptr& tree,
                     const tree_ptr&) { CHECK_THROWS_AS(kiv::equal(tree, tree), const std::invalid_argument&); }},
        {"first_difference",
         [](const tree_ptr& tree, const tree_ptr&) {
             CHECK_THROWS_AS(kiv::first_difference(tree, tree), const std::invalid_argument&);
         }},
        {"deep_copy", [](const tree_ptr& tree,
                         const tree_ptr&) { CHECK_THROWS_AS(kiv::deep_copy(tree), const std::invalid_argument&); }},
        {"try_from_message",
         [](const tree_ptr& tree, const tree_ptr&) {
             const auto result = kiv::try_from_message<std::shared_ptr<kiv::message>>(tree);
             REQUIRE(result.error);
             CHECK(result.error->found() == "one that does");
         }},
        {"try_to_message of a view",
         [](const tree_ptr& tree, const tree_ptr&) { CHECK(kiv::try_to_message(kiv::message_view(tree)).error); }},
        {"invalid_utf8_location",
         [](const tree_ptr& tree, const tree_ptr&) {
             CHECK_THROWS_AS(kiv::invalid_utf8_location(kiv::packet("/", tree, -1, false)),
                             const std::invalid_argument&);
         }},
    };
    for (const shape& s : shapes) {
        const loop_tree tree(s.kinds, s.lead_in);
        const loop_tree twin(s.kinds, s.lead_in);
        for (const walk& w : walks) {
            INFO(s.name << ", " << w.name);
            w.run(tree.root, twin.root);
        }
    }
}

TEST_CASE("a container shared at every level past the depth limit is no loop") {
    // [s,[s,[s,...]]] with one s, 1,500 levels deep, which each walk opens
    // at every depth in turn.
    const auto shared = kiv::array({1});
    auto root = kiv::array({shared});
    kiv::message* at = root.get();
    for (int level = 1; level < 1500; ++level) {
        auto next = kiv::array({shared});
        at->get_vector().push_back(next);
        at = next.get();
    }
    CHECK(kiv::to_string(root).find("<cycle>") == std::string::npos);
    const auto copy = kiv::deep_copy(root);
    CHECK(kiv::equal(root, copy));
    CHECK(kiv::equal(kiv::from_message<std::shared_ptr<kiv::message>>(root), root));
    CHECK_FALSE(kiv::invalid_utf8_location(kiv::packet("/", root, -1, false)));
}
