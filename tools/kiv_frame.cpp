// kiv-frame: decodes captured frames into packets and encodes packets into
// frames, for people debugging traffic.
//
//   kiv-frame decode [--json] [FRAME...]
//   kiv-frame encode --type TYPE [--nsp NSP] [--ack ID] [--binary FILE]... [JSON]
//
// A frame is given as it is, except a binary frame: the text \x04 followed
// by its bytes after the 0x04 in hex, as `encode` prints attachments. decode
// takes its frames from the arguments or else one per line of standard input
// (empty lines skipped, a trailing carriage return dropped) and goes through
// them as a packet manager's text and binary entries would: a binary packet
// is printed once its last attachment has come, and an attachment holds the
// bytes after the 0x04, as the sender's encoder handed them out. A frame
// that is not a packet frame or does not decode is reported on standard error, and
// decode exits with 1 after going through the rest. So is a binary packet
// whose attachments do not all come before the next packet or the end of
// the input; it is printed all the same, without its message.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <kiv/kiv_build.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>
#include <kiv/kiv_print.h>

namespace {

const std::string binary_marker = "\\x04";

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The frame that a line stands for; nothing when its hex is malformed.
std::optional<std::string> frame_of(const std::string& line) {
    if (line.compare(0, binary_marker.size(), binary_marker) != 0)
        return line;
    std::string frame(1, '\x04');
    for (std::size_t i = binary_marker.size(); i < line.size(); i += 2) {
        const int high = hex_digit(line[i]);
        const int low = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        frame += static_cast<char>(high << 4 | low);
    }
    return frame;
}

std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Why a packet manager's text entry called a frame malformed, in the
// words of the header's fields.
std::string malformed_reason(const std::string& frame) {
    kiv::packet pack;
    try {
        pack.parse(frame);
    } catch (const std::out_of_range& e) {
        return std::string("a number in the header is out of range (") + e.what() + ")";
    } catch (const std::invalid_argument& e) {
        return std::string("the header holds a number that does not read (") + e.what() + ")";
    }
    if (!pack.has_known_type())
        return "the packet type is not one of 0 to 6";
    if (pack.pending_attachments() > 0 && !pack.get_message())
        return "attachments are announced, but the frame ends before its JSON";
    if (pack.get_message() && frame.find("_placeholder") != std::string::npos)
        return "a placeholder names no attachment";
    return "the header is not as an encoder writes it";
}

// Goes through the frames as a packet manager's text and binary entries
// do, and prints each packet it delivers.
class frame_decoder {
public:
    explicit frame_decoder(bool json) : json_(json) {
        manager_.set_decode_callback([this](const kiv::packet& pack) { print(pack); });
    }

    void put(const std::string& line) {
        ++number_;
        const std::optional<std::string> frame = frame_of(line);
        if (!frame) {
            fail(number_, binary_marker + " must be followed by pairs of hex digits");
            return;
        }
        if (kiv::packet::is_binary_message(*frame)) {
            const kiv::frame_outcome outcome = manager_.put_binary(frame->substr(1));
            if (outcome == kiv::frame_outcome::ignored)
                fail(number_, "a binary frame, but no packet waits for attachments");
            else
                report(outcome, waiting_number_, "the placeholders do not match the attachments");
            return;
        }
        const waiting_packet before = waiting();
        const kiv::frame_outcome outcome = manager_.put_text(*frame);
        if (outcome == kiv::frame_outcome::replaced)
            give_up(before);
        if (outcome == kiv::frame_outcome::waiting || outcome == kiv::frame_outcome::replaced)
            waiting_number_ = number_;
        else if (outcome == kiv::frame_outcome::not_a_packet)
            fail(number_, "not a packet frame: it must begin with 4, 2 or 3");
        else
            report(outcome, number_, malformed_reason(*frame));
    }

    // Reports a packet still waiting for attachments; true when every frame decoded.
    bool finish() {
        give_up(waiting());
        return ok_;
    }

private:
    // What there is of the packet that waits, to report when it is given up.
    struct waiting_packet {
        std::optional<std::string> printed;
        std::uint32_t missing = 0;
        std::size_t number = 0;
    };

    waiting_packet waiting() const {
        const kiv::packet* pack = manager_.waiting_packet();
        if (!pack)
            return {};
        return {kiv::to_string(*pack), pack->pending_attachments(), waiting_number_};
    }

    void give_up(const waiting_packet& given_up) {
        if (!given_up.printed)
            return;
        std::cout << *given_up.printed << '\n';
        fail(given_up.number, "waiting for " + plural(given_up.missing, "attachment") + " more");
    }

    void report(kiv::frame_outcome outcome, std::size_t number, const std::string& malformed) {
        switch (outcome) {
        case kiv::frame_outcome::delivered:
        case kiv::frame_outcome::waiting: return;
        case kiv::frame_outcome::malformed: fail(number, malformed); return;
        case kiv::frame_outcome::malformed_json: fail(number, "the JSON text does not parse"); return;
        default: fail(number, kiv::describe(outcome));
        }
    }

    void print(const kiv::packet& pack) {
        const auto& msg = pack.get_message();
        if (!json_) {
            std::cout << pack << '\n';
            return;
        }
        kiv::buffer_list attachments;
        kiv::to_json(msg, attachments);
        const auto hex = kiv::array();
        for (const auto& attachment : attachments)
            hex->get_vector().push_back(kiv::make(to_hex(*attachment)));
        const auto id = static_cast<std::int32_t>(pack.get_pack_id());
        const auto line = kiv::object({{"frame", static_cast<int>(pack.get_frame())},
                                       {"type", static_cast<int>(pack.get_type())},
                                       {"nsp", pack.get_nsp()},
                                       {"id", id < 0 ? kiv::value(nullptr) : kiv::value(id)},
                                       {"message", msg},
                                       {"attachments", hex}});
        kiv::buffer_list unused;
        std::cout << kiv::to_json(line, unused) << '\n';
    }

    void fail(std::size_t number, const std::string& reason) {
        std::cerr << "kiv-frame: frame " << number << ": " << reason << '\n';
        ok_ = false;
    }

    bool json_;
    bool ok_ = true;
    std::size_t number_ = 0;
    kiv::packet_manager manager_;
    std::size_t waiting_number_ = 0;
};

int decode(const std::vector<std::string>& frames, bool json) {
    frame_decoder decoder(json);
    if (!frames.empty()) {
        for (const auto& frame : frames)
            decoder.put(frame);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                decoder.put(line);
        }
    }
    return decoder.finish() ? 0 : 1;
}

struct encode_options {
    std::string type;
    std::string nsp = "/";
    std::optional<int> ack;
    std::vector<std::string> binaries;
    std::optional<std::string> json;
};

bool has_empty_pointer(const kiv::message* msg) {
    if (!msg)
        return true;
    for (const auto& element : msg->get_vector())
        if (has_empty_pointer(element.get()))
            return true;
    for (const auto& member : msg->get_map())
        if (has_empty_pointer(member.second.get()))
            return true;
    return false;
}

kiv::buffer_list read_files(const encode_options& options) {
    kiv::buffer_list files;
    for (const auto& path : options.binaries) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + path);
        files.push_back(
            std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return files;
}

std::shared_ptr<kiv::message> read_message(const encode_options& options, const kiv::buffer_list& files) {
    if (!options.json) {
        if (!files.empty())
            throw std::runtime_error("--binary needs a JSON message whose placeholders name the files");
        return nullptr;
    }
    const kiv::json_result parsed = kiv::parse_json(*options.json, files);
    if (!parsed)
        throw std::runtime_error("the JSON message does not parse: " + std::string(kiv::describe(parsed.error)) +
                                 " at byte " + std::to_string(parsed.offset));
    if (has_empty_pointer(parsed.value.get()))
        throw std::runtime_error("a placeholder names no --binary file, or a number is above the signed 64-bit range");
    return parsed.value;
}

kiv::packet make_packet(const encode_options& options, const kiv::buffer_list& files) {
    const auto msg = read_message(options, files);
    const std::string& type = options.type;
    if (type == "ping" || type == "pong") {
        if (msg || options.ack)
            throw std::runtime_error(type + " carries no message and no ack id");
        return kiv::packet(type == "ping" ? kiv::packet::frame_ping : kiv::packet::frame_pong);
    }
    if (type == "event" || type == "ack")
        return kiv::packet(options.nsp, msg, options.ack.value_or(-1), type == "ack");
    if (options.ack)
        throw std::runtime_error("--ack is for event and ack packets");
    return kiv::packet(type == "connect" ? kiv::packet::type_connect : kiv::packet::type_error, options.nsp, msg);
}

int encode(const encode_options& options) {
    const kiv::buffer_list files = read_files(options);
    kiv::packet pack = make_packet(options, files);
    std::string frame;
    kiv::buffer_list attachments;
    pack.accept(frame, attachments);
    for (const auto& file : files)
        if (std::find(attachments.begin(), attachments.end(), file) == attachments.end())
            throw std::runtime_error("a --binary file that no placeholder names");
    std::cout << frame << '\n';
    for (const auto& attachment : attachments)
        std::cout << binary_marker << to_hex(*attachment) << '\n';
    return 0;
}

int run(int argc, char** argv) {
    CLI::App app("Decodes and encodes the frames of kiv packets.", "kiv-frame");
    app.set_version_flag("--version", "kiv-frame " KIV_VERSION);
    app.require_subcommand(1);

    CLI::App* decode_command = app.add_subcommand(
        "decode",
        "Prints the packet of each frame, one per line. A binary frame is written \\x04 and its bytes after the "
        "0x04 in hex. Without FRAME arguments, reads one frame a line from standard input.");
    bool json = false;
    // The frames are taken as they are, from the first argument that is no
    // option on: an option of CLI11's would read "[a,b]" as the values a and b.
    decode_command->prefix_command();
    decode_command->footer("FRAME...: the frames to decode, in order");
    decode_command->add_flag("--json", json, "one JSON object a packet: frame, type, nsp, id, message, attachments");

    CLI::App* encode_command = app.add_subcommand(
        "encode", "Prints the text frame of a packet, then each attachment as \\x04 and its bytes in hex.");
    encode_options options;
    encode_command->add_option("--type", options.type, "the packet")
        ->required()
        ->check(CLI::IsMember({"connect", "event", "ack", "error", "ping", "pong"}));
    encode_command->add_option("--nsp", options.nsp, "the namespace")->capture_default_str();
    encode_command->add_option("--ack", options.ack, "the ack id, for an event or an ack")
        ->check(CLI::NonNegativeNumber);
    encode_command
        ->add_option("--binary", options.binaries,
                     "a file whose bytes the placeholder with \"num\" k stands for, k counted from 0")
        ->allow_extra_args(false);  // one file each, the JSON not taken for more
    encode_command->add_option("JSON", options.json, "the message");

    CLI11_PARSE(app, argc, argv);
    if (decode_command->parsed())
        return decode(decode_command->remaining(), json);
    return encode(options);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kiv-frame: " << e.what() << '\n';
        return 1;
    }
}
