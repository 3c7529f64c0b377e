// The compact read path against the tree path. The input's first frame is a
// JSON text and the others its attachments: both readers must stop for the
// same reason at the same offset, and when they read, views of the tree and
// of the document must give the same answers and the tree built from the
// document must equal the tree path's. The frames then go, as a transport
// would hand them over, to a manager of each path: the outcomes, the packets
// delivered, their views and their trees built on demand must agree. The
// document and the compact manager keep their storage from input to input,
// so that a value left over from an earlier text shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <kiv/kiv_compare.h>
#include <kiv/kiv_document.h>
#include <kiv/kiv_packet.h>
#include "detail/json_reader.h"
#include "fuzz_support.h"
#include "view_compare.h"

namespace {

void require(bool holds) {
    if (!holds)
        std::abort();
}

void check_document(const std::vector<std::string>& frames) {
    static kiv::compact_document doc;
    const kiv::buffer_list buffers(frames.size() > 1 ? frames.size() - 1 : 0);
    kiv::buffer_list attachments;
    for (std::size_t i = 1; i < frames.size(); ++i)
        attachments.push_back(std::make_shared<const std::string>(frames[i]));
    const kiv::json_result tree = kiv::detail::read_json(frames[0], 0, attachments);
    const kiv::json_error error = doc.read(frames[0], 0, attachments);
    require(error == tree.error);
    require(doc.offset() == tree.offset);
    if (error != kiv::json_error::none)
        return;
    const std::shared_ptr<kiv::message> tree_value = tree.value;
    require(kiv_test::view_difference(kiv::message_view(tree_value), doc.root()).empty());
    require(kiv::equal(doc.to_tree(), tree_value));
}

struct paths {
    kiv::packet_manager tree;
    kiv::packet_manager compact;
    std::vector<kiv::packet> from_tree;
    std::vector<kiv::packet> from_compact;

    paths() {
        compact.set_compact(true);
        tree.set_decode_callback([this](const kiv::packet& p) { from_tree.push_back(p); });
        compact.set_decode_callback([this](const kiv::packet& p) { from_compact.push_back(p); });
    }

    // The packets delivered since the last call agree; they are then dropped,
    // so that the compact manager may reuse its storage.
    void compare_delivered() {
        require(from_tree.size() == from_compact.size());
        for (std::size_t i = 0; i < from_tree.size(); ++i) {
            const kiv::packet& t = from_tree[i];
            const kiv::packet& c = from_compact[i];
            require(t.get_frame() == c.get_frame() && t.get_type() == c.get_type() && t.get_nsp() == c.get_nsp() &&
                    t.get_pack_id() == c.get_pack_id() && t.event_name() == c.event_name());
            require(kiv_test::view_difference(t.view(), c.view()).empty());
            require(kiv::equal(t.get_message(), c.get_message()));
        }
        from_tree.clear();
        from_compact.clear();
    }
};

// put_text and put_binary: a frame that begins with 0x04 is an attachment,
// its first byte dropped; put_payload: the frame as it is.
void check_managers(const std::vector<std::string>& frames) {
    static paths as_written;
    static paths as_streamed;
    as_written.tree.reset();
    as_written.compact.reset();
    as_streamed.tree.reset();
    as_streamed.compact.reset();
    for (const std::string& frame : frames) {
        if (!frame.empty() && frame[0] == '\x04') {
            const std::string bytes = frame.substr(1);
            require(as_written.tree.put_binary(bytes) == as_written.compact.put_binary(bytes));
        } else {
            require(as_written.tree.put_text(frame) == as_written.compact.put_text(frame));
        }
        as_written.compare_delivered();
        try {
            as_streamed.tree.put_payload(frame);
        } catch (const std::exception&) {  // a header's number, as parse raises it
        }
        try {
            as_streamed.compact.put_payload(frame);
        } catch (const std::exception&) {
        }
        as_streamed.compare_delivered();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> frames = kiv_fuzz::split_frames(data, size);
    check_document(frames);
    check_managers(frames);
    return 0;
}
