// Several threads using kiv at once, as a client does that decodes on its
// network thread while the application reads on others: each thread decodes
// its own frames and reads every accessor of every node, wrong kinds and the
// non-const fallbacks included; all encode one shared tree; and trees decoded
// on one thread are read and destroyed on another. Meant for the
// ThreadSanitizer build (preset tsan); in any build, wrong answers fail it.
//
// KIV_CONCURRENCY_ROUNDS sets the rounds each thread runs (default 300).
#include <catch.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kiv/kiv_build.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_view.h>

using namespace kiv;

namespace {

constexpr int thread_count = 4;

long rounds() {
    const char* text = std::getenv("KIV_CONCURRENCY_ROUNDS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? n : 300;
}

const char* const text_frame = R"(42/chat,7["upload",[1,2.5,"s"],{"data":"text","n":5,"t":true,"z":null}])";
const char* const binary_frame =
    R"(452-["upload",{"data":{"_placeholder":true,"num":0},"more":[{"_placeholder":true,"num":1}]}])";

// Asks `node` for every kind through a const and a non-const reference and
// writes into the fallbacks of the kinds it lacks. False on a wrong answer.
bool read_every_accessor(message& node) {
    const message& view = node;
    const message::flag kind = node.get_flag();
    bool right = true;
    right &= kind == message::flag_bool || !view.get_bool();
    right &= kind == message::flag_int || view.get_int() == 0;
    right &= kind == message::flag_int || kind == message::flag_double || view.get_double() == 0.0;
    right &= kind == message::flag_string || view.get_string().empty();
    right &= kind == message::flag_binary || !view.get_binary();
    right &= kind == message::flag_array || view.get_vector().empty();
    right &= kind == message::flag_object || view.get_map().empty();
    if (kind != message::flag_array) {
        node.get_vector().push_back(null_message::create());
        right &= node.get_vector().empty() && view.get_vector().empty();
    }
    if (kind != message::flag_object) {
        // The idiom that used to corrupt the heap: operator[] inserts an
        // empty pointer into the fallback of a node that is not an object.
        right &= !node.get_map()["data"];
        right &= node.get_map().empty() && view.get_map().empty();
    }
    for (const auto& element : view.get_vector())
        right &= !element || read_every_accessor(*element);
    for (const auto& member : view.get_map())
        right &= !member.second || read_every_accessor(*member.second);
    return right;
}

bool read_through_views(const packet& text, const packet& binary) {
    const message_view args(text.get_message());
    const message_view upload(binary.get_message());
    return text.event_name() == "upload" && text.has_pack_id() && text.get_pack_id() == 7 &&
           args[1].at_pointer("/1").as_double() == 2.5 && !args[1][0]["data"] && args.value("n", 0) == 0 &&
           args[2].value("n", 0) == 5 && args[2]["data"].get_binary() == nullptr &&
           upload[1]["data"].as_binary() == std::string_view("\x04zero") &&
           upload.at_pointer("/1/more/0").get_binary()->size() == 4 && binary.is_binary();
}

// A tree of every kind, binaries included, that all threads encode at once.
std::shared_ptr<message> shared_tree() {
    const auto bin = std::make_shared<const std::string>("shared");
    return kiv::array({"event", -3, false, nullptr, kiv::object({{"bin", bin}, {"d", 0.5}, {"s", "text"}})});
}

std::string encode(const std::shared_ptr<message>& tree, buffer_list& buffers) {
    packet out("/chat", tree, 1, false);
    std::string text;
    out.accept(text, buffers);
    return text;
}

}  // namespace

TEST_CASE("threads decode, read, encode and destroy trees at once") {
    const long n = rounds();
    const auto tree = shared_tree();
    buffer_list expected_buffers;
    const std::string expected_text = encode(tree, expected_buffers);

    // Trees handed from the thread that decoded them to another one.
    std::mutex handed_lock;
    std::vector<std::shared_ptr<message>> handed;

    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            for (long round = 0; round < n; ++round) {
                packet text;
                text.parse(text_frame);
                packet binary;
                if (binary.parse(binary_frame)) {
                    binary.parse_buffer(std::string("\x04zero"));
                    binary.parse_buffer(std::string("\x04one"));
                }
                bool right = text.get_message() && binary.get_message() && read_every_accessor(*text.get_message()) &&
                             read_every_accessor(*binary.get_message()) && read_through_views(text, binary);

                buffer_list buffers;
                right &= encode(tree, buffers) == expected_text && buffers == expected_buffers;

                std::shared_ptr<message> other;
                {
                    std::lock_guard<std::mutex> hold(handed_lock);
                    handed.push_back(binary.get_message());
                    if (handed.size() > thread_count) {
                        other = std::move(handed.front());
                        handed.erase(handed.begin());
                    }
                }
                if (other)
                    right &= read_every_accessor(*other);
                other.reset();  // most likely a tree another thread decoded
                if (!right)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    CHECK(wrong == 0);
    CHECK(tree.use_count() == 1);
    CHECK(expected_buffers[0].use_count() == 2);  // the tree's own hold, and this list's
}
