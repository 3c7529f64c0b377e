// kiv-frame: decodes captured frames into packets and encodes packets into
// frames, for people debugging traffic (see kiv-frame.1).
//
//   kiv-frame decode [--json] [FRAME...]
//   kiv-frame decode [--json] --har FILE
//   kiv-frame encode --type TYPE [--nsp NSP] [--ack ID] [--binary FILE]... [JSON]
//
// Exit status: 2 for a usage error, 1 for a frame that does not decode or a
// packet that cannot be encoded, 0 otherwise.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include <kiv/kiv_event.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_packet.h>

#include "frame_decoder.h"
#include "frame_text.h"
#include "har.h"

namespace {

using kiv_frame::binary_marker;

// Shared by the bare command, CLI11's parse errors and usage_error; other failures end in status
// 1.
const int usage_status = 2;

// A command line whose options do not go together.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns one written line back into a frame and puts it to the decoder. `number` only names the
// frame in reports.
void decode_line(kiv_frame::frame_decoder& decoder, const std::string& line, std::size_t number) {
    const kiv_frame::frame_origin origin{"frame " + std::to_string(number)};
    const std::optional<std::string> frame = kiv_frame::frame_of(line);
    if (!frame) {
        // Goes through the decoder's own fail, not report, so that finish() returns false as well.
        decoder.fail(origin, binary_marker + " must be followed by pairs of hex digits");
        return;
    }
    // The leading 0x04 only marks the frame as binary in text form; put_binary expects the
    // attachment's bytes without it.
    if (kiv::packet::is_binary_message(*frame))
        decoder.put_binary(frame->substr(1), origin);
    else
        decoder.put_text(*frame, origin);
}

int decode(const std::vector<std::string>& frames, bool json) {
    kiv_frame::frame_decoder decoder(json);
    std::size_t number = 0;
    if (!frames.empty()) {
        for (const auto& frame : frames)
            decode_line(decoder, frame, ++number);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            // getline removes only the "\n", so input with "\r\n" line ends would otherwise leave
            // a "\r" at the end of the frame.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Blank lines are skipped without being counted: "frame 3" is the third line that
            // holds something.
            if (!line.empty())
                decode_line(decoder, line, ++number);
        }
    }
    // Has to come after the last frame, since finish() treats a packet still waiting for
    // attachments as incomplete.
    return decoder.finish() ? 0 : 1;
}

// ack and json are optional so that make_packet and read_message can tell an option left out from
// one given. The order of binaries matters: a placeholder's "num" is an index into it.
struct encode_options {
    std::string type;
    std::string nsp = "/";
    std::optional<std::string> ack;
    std::vector<std::string> binaries;
    std::optional<std::string> json;
};

const std::int64_t max_ack_id = 2147483647;

// An ack id as the frame header holds it: plain digits, 0 to 2^31 - 1.
std::optional<std::int32_t> ack_id_of(const std::string& text) {
    // all_of holds for an empty text, so that is refused first. Ten digits at most keep stoll from
    // overflowing, and the comparison below does the rest: "2147483648" passes here and is refused
    // there. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::int64_t id = std::stoll(text);
    if (id > max_ack_id)
        return std::nullopt;
    return static_cast<std::int32_t>(id);
}

// Walks the tree depth first and stops at the first empty pointer, the root included. read_message
// relies on it to refuse a parsed message with a hole in it, which parse_json does not report as
// an error.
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
        // Each path gets a buffer of its own, even when one is given twice, and encode later tells
        // the files apart by these pointers.
        auto bytes =
            std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad())
            throw std::runtime_error("cannot read " + path);
        files.push_back(std::move(bytes));
    }
    return files;
}

// Gives an empty pointer when no JSON was given, which is a packet without a message. Files
// without JSON are a usage error, as nothing could refer to them.
std::shared_ptr<kiv::message> read_message(const encode_options& options, const kiv::buffer_list& files) {
    if (!options.json) {
        if (!files.empty())
            throw usage_error("--binary needs a JSON message whose placeholders name the files");
        return nullptr;
    }
    // The files go in as the buffers that placeholders pick from by number, so the tree shares
    // them with encode's list.
    const kiv::json_result parsed = kiv::parse_json(*options.json, files);
    if (!parsed)
        throw std::runtime_error("the JSON message does not parse: " + std::string(kiv::describe(parsed.error)) +
                                 " at byte " + std::to_string(parsed.offset));
    if (has_empty_pointer(parsed.value.get()))
        throw std::runtime_error("a placeholder names no --binary file, or a number is above the signed 64-bit range");
    return parsed.value;
}

kiv::packet make_packet(const encode_options& options, const kiv::buffer_list& files) {
    const std::string& type = options.type;
    // The option's validator has already run ack_id_of, so an empty value here means that --ack
    // was not given.
    const std::optional<std::int32_t> ack = options.ack ? ack_id_of(*options.ack) : std::nullopt;
    if (type == "ping" || type == "pong") {
        // Files given with a ping or pong are not looked at here; encode refuses them, as they
        // match no attachment.
        if (options.json || options.ack)
            throw usage_error(type + " carries no message and no ack id");
        return kiv::packet(type == "ping" ? kiv::packet::frame_ping : kiv::packet::frame_pong);
    }
    if (options.ack && type != "event" && type != "ack")
        throw usage_error("--ack is for event and ack packets");
    const auto msg = read_message(options, files);
    // -1 lies outside what ack_id_of accepts, so a missing --ack cannot be confused with an id.
    if (type == "event" || type == "ack")
        return kiv::packet(options.nsp, msg, ack.value_or(-1), type == "ack");
    // Only connect and error are left here, because the check on --type admits no other names.
    return kiv::packet(type == "connect" ? kiv::packet::type_connect : kiv::packet::type_error, options.nsp, msg);
}

// Prints only after every check has passed, so a packet that is refused leaves nothing on standard
// output. The text frame comes before its attachments, the order in which decode needs them.
int encode(const encode_options& options) {
    const kiv::buffer_list files = read_files(options);
    kiv::packet pack = make_packet(options, files);
    std::string frame;
    kiv::buffer_list attachments;
    pack.accept(frame, attachments);
    // A WebSocket text message must be valid UTF-8: a peer would close the
    // connection on this frame, and a session refuses to send it.
    if (!kiv::is_valid_utf8(frame)) {
        // No location is taken to mean the header and an empty one the message as a whole; a
        // location other than "namespace" is printed as it stands.
        const std::optional<std::string> where = kiv::invalid_utf8_location(pack);
        const std::string place = !where                  ? "its header"
                                  : where->empty()        ? "the message"
                                  : *where == "namespace" ? "the namespace"
                                                          : *where;
        throw std::runtime_error(
            "the text frame would not be valid UTF-8, which a WebSocket text message must be, at " + place);
    }
    // Compares shared pointers, not bytes, so two files with equal content still need a
    // placeholder each. With two files and a message that names only num 0, the second is not
    // found and the packet is refused.
    for (const auto& file : files)
        if (std::find(attachments.begin(), attachments.end(), file) == attachments.end())
            throw std::runtime_error("a --binary file that no placeholder names");
    std::cout << frame << '\n';
    for (const auto& attachment : attachments)
        std::cout << binary_marker << kiv_frame::to_hex(*attachment) << '\n';
    return 0;
}

// What follows the first "--" is taken as it is, for a frame or a JSON
// message that begins with "-"; CLI11 reads the rest.
std::vector<std::string> arguments_after_marker(int& argc, char** argv) {
    const auto end = argv + argc;
    // Starts after the program's name, so argc must be at least 1; run has returned by then if it
    // is below 2.
    const auto marker = std::find_if(argv + 1, end, [](const char* arg) { return std::string(arg) == "--"; });
    if (marker == end)
        return {};
    std::vector<std::string> after(marker + 1, end);
    // Shortens the command line so that CLI11 sees neither the marker nor what follows. For
    // "kiv-frame decode -- -x", argc goes from 4 to 2 and "-x" is returned. A second "--" stays in
    // the result as an ordinary argument.
    argc = static_cast<int>(marker - argv);
    return after;
}

// CLI11 leaves decode's frames to the program (see run), and so leaves
// them out of the usage line: they are put back in.
class usage_formatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        // Only decode allows extras, so the usage lines of the program and of encode stay as CLI11
        // writes them.
        if (app->get_allow_extras())
            usage.insert(usage.find('\n'), " [[--] FRAME...]");
        return usage;
    }
};

int run(int argc, char** argv) {
    CLI::App app("Decodes and encodes the frames of kiv packets; see kiv-frame(1).", "kiv-frame");
    // Set before the subcommands are added: a CLI11 subcommand takes over its parent's formatter
    // when it is created.
    app.formatter(std::make_shared<usage_formatter>());
    app.set_version_flag("--version", "kiv-frame " KIV_VERSION);
    // Exactly one subcommand must be given, which is why a run that did not parse decode can go on
    // to encode below.
    app.require_subcommand(1);

    CLI::App* decode_command = app.add_subcommand(
        "decode",
        "Prints the packet of each frame, one per line. A binary frame is written \\x04 and its bytes after the "
        "0x04 in hex. Without FRAME arguments or --har, reads one frame a line from standard input.");
    // CLI11 keeps references to json, har and options and fills them during app.parse, so they
    // must live until then.
    bool json = false;
    std::string har;
    decode_command->add_flag("--json", json, "one JSON object a packet: frame, type, nsp, id, message, attachments");
    decode_command
        ->add_option("--har", har,
                     "decode the WebSocket messages of a browser's HAR capture, of at most " +
                         std::to_string(kiv_frame::max_har_bytes >> 20) + " MiB")
        ->check(CLI::ExistingFile);
    // The frames are taken as they are, not as CLI11's values: it would read
    // "[a,b]" as the values a and b.
    decode_command->allow_extras();
    decode_command->footer("FRAME...: the frames to decode, in order; after --, frames that begin with - as well");

    CLI::App* encode_command = app.add_subcommand(
        "encode", "Prints the text frame of a packet, then each attachment as \\x04 and its bytes in hex.");
    encode_options options;
    encode_command->add_option("--type", options.type, "the packet")
        ->required()
        ->check(CLI::IsMember({"connect", "event", "ack", "error", "ping", "pong"}));
    encode_command->add_option("--nsp", options.nsp, "the namespace")->capture_default_str();
    encode_command->add_option("--ack", options.ack, "the ack id, 0 to 2147483647, for an event or an ack")
        ->check(CLI::Validator(
            [](std::string& text) {
                // CLI11 takes an empty string as acceptance and any other as the error text.
                // Checking here makes a bad id a usage error with status 2.
                return ack_id_of(text) ? std::string()
                                       : "an ack id is a whole number from 0 to 2147483647, not " + text;
            },
            "ID"));
    encode_command
        ->add_option("--binary", options.binaries,
                     "a file whose bytes the placeholder with \"num\" k stands for, k counted from 0")
        ->check(CLI::ExistingFile)
        ->allow_extra_args(false);  // one file each, the JSON not taken for more
    encode_command->add_option("JSON", options.json, "the message");

    if (argc < 2) {
        std::cerr << app.help();
        return usage_status;
    }
    // Must run before app.parse, which reads the shortened argc.
    const std::vector<std::string> after_marker = arguments_after_marker(argc, argv);
    try {
        app.parse(argc, argv);
        if (decode_command->parsed()) {
            std::vector<std::string> frames;
            for (const auto& arg : decode_command->remaining()) {
                // Since extras are allowed, CLI11 does not refuse an unknown option of decode.
                // Without this test a mistyped "--jsn" would be decoded as a frame.
                if (!arg.empty() && arg[0] == '-')
                    throw usage_error("decode has no option " + arg + " (a frame that begins with - follows --)");
                frames.push_back(arg);
            }
            // Frames from both sides of the marker form one sequence, numbered in command-line
            // order.
            frames.insert(frames.end(), after_marker.begin(), after_marker.end());
            if (!har.empty() && !frames.empty())
                throw usage_error("decode takes frames or --har, not both");
            if (!har.empty())
                return kiv_frame::decode_har(har, json) ? 0 : 1;
            return decode(frames, json);
        }
        if (!after_marker.empty()) {
            // A message before the marker and one after it would be two, as would two after it.
            if (options.json || after_marker.size() > 1)
                throw usage_error("encode takes one JSON message");
            options.json = after_marker.front();
        }
        return encode(options);
    } catch (const CLI::CallForHelp& e) {
        // The help and version exceptions derive from ParseError, so they are caught before it;
        // app.exit prints their text and gives 0.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // app.exit is not used here because it would return CLI11's own error codes instead of
        // usage_status.
        std::cerr << "kiv-frame: " << e.what() << "\nRun kiv-frame --help for the usage.\n";
        return usage_status;
    } catch (const usage_error& e) {
        std::cerr << "kiv-frame: " << e.what() << "\nRun kiv-frame --help for the usage.\n";
        return usage_status;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Exceptions that run does not catch, such as an unreadable --binary file or JSON that
        // does not parse, end up below with status 1.
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kiv-frame: " << e.what() << '\n';
        return 1;
    }
}
