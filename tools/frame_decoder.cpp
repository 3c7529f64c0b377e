#include "frame_decoder.h"

#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <kiv/kiv_build.h>
#include <kiv/kiv_json.h>
#include <kiv/kiv_print.h>
#include <kiv/kiv_types.h>

#include "frame_text.h"

namespace kiv_frame {

namespace {

std::string json_text_of(const std::shared_ptr<kiv::message>& msg) {
    kiv::buffer_list unused;
    return kiv::to_json(msg, unused);
}

std::string name_or_number(const char* name, int number) {
    return name ? json_text_of(kiv::make(name)) : std::to_string(number);
}

// Who sent the frame and when, before the packet's own fields.
std::string text_origin(const frame_origin& origin) {
    if (!origin.direction)
        return "";
    return std::string(origin.direction) + " " + kiv::to_string(origin.time) + " ";
}

// The opening of a packet's JSON object, up to its message: who sent it and
// when, in a capture, then the frame kind and packet type by name (a type
// only for a message frame), the namespace and the ack id. The line is put
// together here, not as one tree, so that a message as deep as a frame may
// carry prints as well.
std::string json_opening(const frame_origin& origin, const kiv::packet& pack) {
    std::string text = "{";
    if (origin.direction)
        text += "\"direction\":\"" + std::string(origin.direction) + "\",\"time\":" + json_text_of(origin.time) + ",";
    text += "\"frame\":" + name_or_number(kiv::frame_name(pack.get_frame()), pack.get_frame());
    text += ",\"type\":";
    text += pack.get_frame() == kiv::packet::frame_message
                ? name_or_number(kiv::type_name(pack.get_type()), pack.get_type())
                : "null";
    text += ",\"nsp\":" + json_text_of(kiv::make(pack.get_nsp()));
    text += ",\"id\":" + (pack.has_pack_id() ? std::to_string(pack.get_pack_id()) : std::string("null"));
    return text;
}

std::string hex_list(const kiv::buffer_list& buffers) {
    std::string text = "[";
    for (const auto& buffer : buffers)
        text += (text.size() > 1 ? ",\"" : "\"") + to_hex(*buffer) + "\"";
    return text + "]";
}

constexpr std::size_t npos = std::string::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte as a person can tell it: itself when printable, else its hex.
std::string byte_text(char c) {
    if (c > ' ' && c < 0x7F)
        return std::string("'") + c + "'";
    static const char digits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0xF];
}

// Where the decoder reads a number of the header: the attachment count of
// a binary type from after the type byte to the first "-", the ack id from
// after the count or the namespace to the JSON.
std::pair<std::size_t, std::size_t> number_span(const std::string& frame, bool count) {
    const std::size_t dash = frame.find('-');
    if (count)
        return {2, dash == npos ? frame.size() : dash};
    const bool binary = frame[1] == '5' || frame[1] == '6';
    std::size_t pos = binary ? (dash == npos ? 0 : dash + 1) : 2;
    std::size_t start = frame.find_first_of("{[\"/", pos);
    if (start != npos && frame[start] == '/') {
        pos = frame.find(',') + 1;  // a namespace without a comma holds no ack id
        start = frame.find_first_of("\"[{", pos);
    }
    return {pos, start == npos ? frame.size() : start};
}

// Why a number of the header did not read, from the bytes where the
// decoder looked for it; `which` is what the decoder's exception says,
// "stoul" for the attachment count and "stoi" for the ack id.
std::string number_fault(const std::string& frame, const std::string& which, bool out_of_range) {
    const bool count = which == "stoul";
    const auto [begin, end] = number_span(frame, count);
    std::size_t digits = begin;
    while (digits < end && (frame[digits] == ' ' || (frame[digits] >= '\t' && frame[digits] <= '\r')))
        ++digits;
    if (digits < end && (frame[digits] == '+' || frame[digits] == '-'))
        ++digits;
    std::size_t last = digits;
    while (last < end && is_digit(frame[last]))
        ++last;
    const std::string number = frame.substr(begin, last - begin);
    if (out_of_range && count)
        return "the header announces " + number + " attachments, more than the " +
               std::to_string(kiv::max_attachments) + " a packet may carry";
    if (out_of_range)
        return "the ack id " + number + " is beyond the signed 32-bit range";
    std::size_t odd = begin;
    while (odd < end && is_digit(frame[odd]))
        ++odd;
    const std::string place = std::string(" at byte ") + std::to_string(odd) + " of the header, where " +
                              (count ? "the attachment count" : "an ack id or the JSON text") + " should be";
    return odd < frame.size() ? "unexpected byte " + byte_text(frame[odd]) + place : "the frame ends" + place;
}

// Why a packet manager's text entry called a frame malformed, in the words
// of the header's fields. A manager tells whether the header is at fault:
// the same header before an empty message.
std::string malformed_reason(const std::string& frame) {
    const std::size_t start = kiv::packet::json_start(frame);
    if (start != std::string::npos &&
        kiv::packet_manager().put_text(frame.substr(0, start) + "[]") != kiv::frame_outcome::malformed)
        return "a placeholder names no attachment";
    kiv::packet pack;
    try {
        pack.parse(frame);
    } catch (const std::out_of_range& e) {
        return number_fault(frame, e.what(), true);
    } catch (const std::invalid_argument& e) {
        return number_fault(frame, e.what(), false);
    }
    if (!pack.has_known_type())
        return "the packet type is not one of 0 to 6";
    if (pack.pending_attachments() > 0 && !pack.get_message())
        return "attachments are announced, but the frame ends before its JSON";
    return "the header is not as an encoder writes it";
}

// Where and why the JSON text of a text frame does not parse, by its byte
// in the frame, counted from 0.
std::string json_fault(const std::string& frame) {
    std::string reason = "the JSON text does not parse";
    const std::size_t start = kiv::packet::json_start(frame);
    if (start == std::string::npos)
        return reason;
    const kiv::json_result parsed = kiv::parse_json(std::string_view(frame).substr(start));
    if (parsed)
        return reason;
    return reason + ": " + kiv::describe(parsed.error) + " at byte " + std::to_string(start + parsed.offset);
}

std::string missing_attachments(std::uint32_t received, std::uint32_t announced) {
    const std::string of = " of " + std::to_string(announced);
    if (announced - received == 1)
        return "attachment " + std::to_string(received) + of + " is missing";
    return "attachments " + std::to_string(received) + " to " + std::to_string(announced - 1) + of + " are missing";
}

// The number of the placeholder whose binary shares `buffer`.
std::size_t number_of(const std::shared_ptr<const std::string>& buffer, const kiv::buffer_list& markers) {
    std::size_t num = 0;
    while (markers[num] != buffer)
        ++num;
    return num;
}

// A tree read with one marker buffer a placeholder, each binary turned back
// into the placeholder that stood for it: what a person wants to see of a
// message whose attachments have not come.
std::shared_ptr<kiv::message> with_placeholders(const std::shared_ptr<kiv::message>& node,
                                                const kiv::buffer_list& markers) {
    if (!node)
        return node;
    switch (node->get_flag()) {
    case kiv::message::flag_binary:
        return kiv::object({{"_placeholder", true}, {"num", number_of(node->get_binary(), markers)}});
    case kiv::message::flag_array:
        for (auto& element : node->get_vector())
            element = with_placeholders(element, markers);
        return node;
    case kiv::message::flag_object:
        for (auto& member : node->get_map())
            member.second = with_placeholders(member.second, markers);
        return node;
    default: return node;
    }
}

}  // namespace

void report(const frame_origin& origin, const std::string& reason) {
    std::cerr << "kiv-frame: " << origin.name << ": " << reason << '\n';
}

frame_decoder::frame_decoder(bool json) : json_(json) {
    manager_.set_decode_callback([this](const kiv::packet& pack) { print(pack); });
}

void frame_decoder::put_text(const std::string& frame, const frame_origin& origin) {
    current_ = origin;
    const kiv::frame_outcome outcome = manager_.put_text(frame);
    // A newer announcing frame replaces the waiting packet; one over the
    // byte limit drops it.
    if (waiting_ && (outcome == kiv::frame_outcome::replaced || !manager_.waiting_packet()))
        give_up();
    if (outcome == kiv::frame_outcome::waiting || outcome == kiv::frame_outcome::replaced) {
        const kiv::packet& pack = *manager_.waiting_packet();
        waiting_ = waiting_packet{frame, origin, pack, pack.pending_attachments()};
        return;
    }
    if (outcome != kiv::frame_outcome::delivered)
        fail_text(outcome, frame, origin);
}

void frame_decoder::fail_text(kiv::frame_outcome outcome, const std::string& frame, const frame_origin& origin) {
    switch (outcome) {
    case kiv::frame_outcome::not_a_packet: fail(origin, "not a packet frame: it must begin with 4, 2 or 3"); return;
    case kiv::frame_outcome::malformed: fail(origin, malformed_reason(frame)); return;
    case kiv::frame_outcome::malformed_json: fail(origin, json_fault(frame)); return;
    default: fail(origin, kiv::describe(outcome));
    }
}

void frame_decoder::put_binary(const std::string& bytes, const frame_origin& origin) {
    current_ = origin;
    const kiv::frame_outcome outcome = manager_.put_binary(bytes);
    switch (outcome) {
    case kiv::frame_outcome::ignored: fail(origin, "a binary frame, but no packet waits for attachments"); return;
    case kiv::frame_outcome::waiting: ++waiting_->received; return;
    case kiv::frame_outcome::delivered: break;
    case kiv::frame_outcome::malformed: fail(waiting_->origin, "the placeholders do not match the attachments"); break;
    case kiv::frame_outcome::malformed_json: fail(waiting_->origin, json_fault(waiting_->frame)); break;
    default:
        fail(origin, std::string(kiv::describe(outcome)) + ": the packet of " + waiting_->origin.name + " is dropped");
    }
    waiting_.reset();
}

bool frame_decoder::finish() {
    if (waiting_)
        give_up();
    return ok_;
}

void frame_decoder::print(const kiv::packet& pack) {
    if (!json_) {
        std::cout << text_origin(current_) << pack << '\n';
        return;
    }
    kiv::buffer_list attachments;
    const auto& msg = pack.get_message();
    const std::string message = msg ? kiv::to_json(msg, attachments) : "null";
    std::cout << json_opening(current_, pack) << ",\"message\":" << message
              << ",\"attachments\":" << hex_list(attachments) << "}\n";
}

// Prints the waiting packet with its message as it stands, each placeholder
// in place of the attachment it waits for, and reports what is missing.
void frame_decoder::give_up() {
    const waiting_packet given_up = std::move(*waiting_);
    waiting_.reset();
    kiv::buffer_list markers;
    for (std::uint32_t num = 0; num < given_up.announced; ++num)
        markers.push_back(std::make_shared<const std::string>());
    const std::string json = given_up.frame.substr(kiv::packet::json_start(given_up.frame));
    const kiv::json_result parsed = kiv::parse_json(json, markers);
    if (!json_) {
        const std::string fields = kiv::to_string(given_up.pack);
        const std::string no_message = kiv::to_string(std::shared_ptr<kiv::message>());
        std::cout << text_origin(given_up.origin) << fields.substr(0, fields.size() - no_message.size())
                  << kiv::to_string(with_placeholders(parsed.value, markers)) << '\n';
    } else {
        // Each marker binary is written as a placeholder again, numbered as
        // an encoder numbers them.
        kiv::buffer_list placeholders;
        const std::string message = parsed.value ? kiv::to_json(parsed.value, placeholders) : "null";
        std::string missing = "[";
        for (std::uint32_t num = given_up.received; num < given_up.announced; ++num)
            missing += (missing.size() > 1 ? "," : "") + std::to_string(num);
        std::cout << json_opening(given_up.origin, given_up.pack) << ",\"message\":" << message
                  << ",\"attachments\":[],\"missing\":" << missing << "]}\n";
    }
    fail(given_up.origin, missing_attachments(given_up.received, given_up.announced));
    if (!parsed)
        fail(given_up.origin, json_fault(given_up.frame));
}

void frame_decoder::fail(const frame_origin& origin, const std::string& reason) {
    report(origin, reason);
    ok_ = false;
}

}  // namespace kiv_frame
