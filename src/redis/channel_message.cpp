// Writes and reads the messages on the Redis channel. A message is
//   "KIVB" version sender nsp rooms except text attachments
// where a string is its length (4 bytes, most significant first) and its
// bytes, and a list its count (the same 4 bytes) and its strings. Reading
// checks every length and count against what is left before taking it, so
// that what it makes of a message is in proportion to the message: each
// string or frame it makes took at least 4 of its bytes.
#include "redis/channel_message.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kiv::redis::detail {
namespace {

constexpr std::string_view magic = "KIVB";
constexpr std::size_t length_bytes = 4;

std::size_t size_of(const std::shared_ptr<const std::string>& frame) { return frame ? frame->size() : 0; }

std::size_t list_size(const std::vector<std::string>& strings) {
    std::size_t n = length_bytes;
    for (const auto& s : strings)
        n += length_bytes + s.size();
    return n;
}

void put_length(std::string& out, std::size_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
}

void put_string(std::string& out, std::string_view s) {
    put_length(out, s.size());
    out.append(s);
}

void put_list(std::string& out, const std::vector<std::string>& strings) {
    put_length(out, strings.size());
    for (const auto& s : strings)
        put_string(out, s);
}

void put_frame(std::string& out, const std::shared_ptr<const std::string>& frame) {
    put_string(out, frame ? std::string_view(*frame) : std::string_view());
}

// Reads the fields in order; after the first that does not fit, every read
// gives nothing and ok() is false.
class field_reader {
public:
    explicit field_reader(std::string_view bytes) : rest_(bytes) {}

    bool ok() const { return ok_; }
    bool at_end() const { return rest_.empty(); }

    std::string_view take(std::size_t n) {
        if (!ok_ || n > rest_.size()) {
            ok_ = false;
            return {};
        }
        const auto taken = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return taken;
    }

    std::size_t length() {
        std::size_t n = 0;
        for (const char c : take(length_bytes))
            n = (n << 8) | static_cast<unsigned char>(c);
        return n;
    }

    std::string_view string() { return take(length()); }

    // A list's count, which cannot pass what is left: each string takes at
    // least its length.
    std::size_t count() {
        const std::size_t n = length();
        if (n > rest_.size() / length_bytes)
            ok_ = false;
        return ok_ ? n : 0;
    }

    void list(std::vector<std::string>& out) {
        const std::size_t n = count();
        out.reserve(n);
        for (std::size_t i = 0; i < n && ok_; ++i)
            out.emplace_back(string());
    }

    std::shared_ptr<const std::string> frame() { return std::make_shared<const std::string>(string()); }

private:
    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace

std::size_t encoded_size(std::string_view sender, const websocket::audience& to,
                         const websocket::encoded_packet& frames) {
    std::size_t n = magic.size() + 1 + length_bytes + sender.size() + length_bytes + to.nsp.size() +
                    list_size(to.rooms) + list_size(to.except) + length_bytes + size_of(frames.text) + length_bytes;
    for (const auto& a : frames.attachments)
        n += length_bytes + size_of(a);
    return n;
}

std::string encode_message(std::string_view sender, const websocket::audience& to,
                           const websocket::encoded_packet& frames) {
    std::string out;
    out.reserve(encoded_size(sender, to, frames));
    out.append(magic);
    out.push_back(static_cast<char>(channel_message_version));
    put_string(out, sender);
    put_string(out, to.nsp);
    put_list(out, to.rooms);
    put_list(out, to.except);
    put_frame(out, frames.text);
    put_length(out, frames.attachments.size());
    for (const auto& a : frames.attachments)
        put_frame(out, a);
    return out;
}

message_status decode_message(std::string_view bytes, std::string_view own_id, decoded_message& out) {
    field_reader in(bytes);
    if (in.take(magic.size()) != magic) {
        out.why = "a message that is not a kiv broadcast (" + std::to_string(bytes.size()) + " bytes)";
        return message_status::unreadable;
    }
    const auto version = in.take(1);
    if (version.empty() || static_cast<unsigned char>(version[0]) != channel_message_version) {
        out.why = version.empty()
                      ? std::string("a kiv broadcast cut short after its first bytes")
                      : "a kiv broadcast of format version " + std::to_string(static_cast<unsigned char>(version[0])) +
                            " (this process reads version " + std::to_string(channel_message_version) + ")";
        return message_status::unreadable;
    }
    const auto sender = in.string();
    if (in.ok() && sender == own_id)
        return message_status::own;
    out.to.nsp = std::string(in.string());
    in.list(out.to.rooms);
    in.list(out.to.except);
    out.frames.text = in.frame();
    const std::size_t attachments = in.count();
    out.frames.attachments.reserve(attachments);
    for (std::size_t i = 0; i < attachments && in.ok(); ++i)
        out.frames.attachments.push_back(in.frame());
    if (!in.ok() || !in.at_end()) {
        out.why = std::string("a kiv broadcast ") + (in.ok() ? "with bytes after its end" : "cut short") + " (" +
                  std::to_string(bytes.size()) + " bytes)";
        return message_status::unreadable;
    }
    return message_status::read;
}

}  // namespace kiv::redis::detail
