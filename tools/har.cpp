/*
 * Turns a browser's HAR capture into decoded packets. decode_har checks the size, reads and parses
 * the whole file, finds log.entries and hands each _webSocketMessages array to decode_entry. There
 * read_message checks one message and unpacks its data, through from_base64 when it is binary, and
 * the message goes to the frame_decoder of its direction, which prints packets and keeps one
 * waiting until its attachments have come. A bad message or connection is reported and remembered
 * in the result, and the ones after it are still decoded.
 */
#include "har.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <kiv/kiv_json.h>
#include <kiv/kiv_message.h>

#include "frame_decoder.h"

namespace kiv_frame {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The member `key` of an object; an empty pointer when there is none.
std::shared_ptr<kiv::message> member(const std::shared_ptr<kiv::message>& object, const std::string& key) {
    // An empty pointer or a node of another kind counts as having no such member, so lookups can
    // be chained, as decode_har does for log.entries, with one test at the end.
    if (!object || object->get_flag() != kiv::message::flag_object)
        return nullptr;
    // The const reference selects the const overload of get_map, so a lookup cannot change the
    // tree.
    const auto& members = static_cast<const kiv::message&>(*object).get_map();
    const auto found = members.find(key);
    return found == members.end() ? nullptr : found->second;
}

// An empty pointer matches no flag, so the result of member() can be passed straight in, and the
// node may be dereferenced once this holds.
bool is(const std::shared_ptr<kiv::message>& node, kiv::message::flag flag) { return node && node->get_flag() == flag; }

// One WebSocket message of a capture.
struct websocket_message {
    bool sent = false;
    std::shared_ptr<kiv::message> time;
    bool binary = false;
    std::string data;
};

// Reads an element of _webSocketMessages into `read`; says why it is not a
// message that can be decoded, or nothing.
std::string read_message(const std::shared_ptr<kiv::message>& node, websocket_message& read) {
    const auto type = member(node, "type");
    if (!is(type, kiv::message::flag_string) || (type->get_string() != "send" && type->get_string() != "receive"))
        return "its type is neither \"send\" nor \"receive\"";
    read.sent = type->get_string() == "send";
    read.time = member(node, "time");
    if (!is(read.time, kiv::message::flag_int) && !is(read.time, kiv::message::flag_double))
        return "its time is not a number";
    const auto opcode = member(node, "opcode");
    if (!is(opcode, kiv::message::flag_int) || (opcode->get_int() != 1 && opcode->get_int() != 2))
        return "its opcode is neither 1 (text) nor 2 (binary)";
    read.binary = opcode->get_int() == 2;
    const auto data = member(node, "data");
    if (!is(data, kiv::message::flag_string))
        return "its data is not a string";
    if (!read.binary) {
        read.data = data->get_string();
        return "";
    }
    const std::optional<std::string> bytes = from_base64(data->get_string());
    if (!bytes)
        return "its data is not base64";
    read.data = *bytes;
    return "";
}

// The messages of one connection, each direction through its own decoder.
bool decode_entry(const std::shared_ptr<kiv::message>& messages, std::size_t entry, bool json) {
    // The two directions interleave in a capture, and a binary frame belongs to a packet of its
    // own sender. With a single decoder, a received attachment could be counted towards a sent
    // packet.
    frame_decoder sent(json);
    frame_decoder received(json);
    bool ok = true;
    std::size_t index = 0;
    for (const auto& node : static_cast<const kiv::message&>(*messages).get_vector()) {
        ++index;
        websocket_message read;
        frame_origin origin{"entry " + std::to_string(entry) + " message " + std::to_string(index)};
        const std::string fault = read_message(node, read);
        if (!fault.empty()) {
            report(origin, "not a WebSocket message of a capture: " + fault);
            // A message refused here reaches neither decoder, so finish() cannot know of it and
            // the failure is kept separately.
            ok = false;
            continue;
        }
        origin.direction = read.sent ? "sent" : "received";
        origin.time = read.time;
        frame_decoder& decoder = read.sent ? sent : received;
        if (read.binary)
            decoder.put_binary(read.data, origin);
        else
            decoder.put_text(read.data, origin);
    }
    // Both calls are made before the results are combined: finish() also prints a packet still
    // waiting, and a short-circuiting && would skip that for the received side.
    const bool sent_ok = sent.finish();
    const bool received_ok = received.finish();
    return ok && sent_ok && received_ok;
}

}  // namespace

std::optional<std::string> from_base64(const std::string& text) {
    std::string bytes;
    std::uint32_t bits = 0;
    int pending = 0;  // bits read but not yet written as a byte
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0)
            return std::nullopt;
        // At most 6 bits are left over from earlier characters, so 12 are in use after this step
        // and the mask drops only bits already written. For "TWE=": T and W (19, 22) give 1238
        // with 12 bits pending, and 1238 >> 4 writes 77, "M"; E (4) then gives 13700 with 10
        // pending, and the low byte of 13700 >> 2 writes 97, "a". The last 2 bits are dropped.
        bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes += static_cast<char>(bits >> pending & 0xFF);
        }
    }
    // A group ends in two or three characters and padding, never in one.
    if (pending == 6 || text.size() - i > 2)
        return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] != '=')
            return std::nullopt;
    return bytes;
}

bool decode_har(const std::string& path, bool json) {
    const frame_origin file{path};
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    // If the size cannot be found, the limit is passed over and opening the file decides what is
    // reported.
    if (!size_error && size > max_har_bytes) {
        report(file, "larger than the " + std::to_string(max_har_bytes >> 20) +
                         " MiB a capture may be; a capture is read whole, at several times its size");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that did not open leaves content empty; without this test it would go on to the JSON
    // parser as empty text.
    if (!in.is_open() || in.bad()) {
        report(file, "cannot be read");
        return false;
    }
    const kiv::json_result har = kiv::parse_json(content);
    if (!har) {
        report(file, std::string("not a HAR capture: the JSON text does not parse: ") + kiv::describe(har.error) +
                         " at byte " + std::to_string(har.offset));
        return false;
    }
    const auto entries = member(member(har.value, "log"), "entries");
    if (!is(entries, kiv::message::flag_array)) {
        report(file, "not a HAR capture: it has no log.entries array");
        return false;
    }
    bool ok = true;
    std::size_t entry = 0;
    for (const auto& node : static_cast<const kiv::message&>(*entries).get_vector()) {
        // Entries without WebSocket messages are counted too, so the number in a report is the
        // position in log.entries, from 1.
        ++entry;
        const auto messages = member(node, "_webSocketMessages");
        if (is(messages, kiv::message::flag_array) && !decode_entry(messages, entry, json))
            ok = false;
    }
    return ok;
}

}  // namespace kiv_frame
