// The bytes of a broadcast on the Redis channel, written and read: a format
// version, the sender's server id, the audience and the frames, every
// string length-prefixed, so that attachments travel as arbitrary bytes.
#ifndef KIV_REDIS_CHANNEL_MESSAGE_H
#define KIV_REDIS_CHANNEL_MESSAGE_H

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/websocket/adapter.h>

namespace kiv::redis::detail {

// The format's version, which a reader must know to read the rest.
inline constexpr unsigned char channel_message_version = 1;

// The bytes encode_message() writes for these.
std::size_t encoded_size(std::string_view sender, const websocket::audience& to,
                         const websocket::encoded_packet& frames);
// The message as it goes on the channel (an empty pointer among the frames
// goes as an empty frame).
std::string encode_message(std::string_view sender, const websocket::audience& to,
                           const websocket::encoded_packet& frames);

// What decode_message() made of a message.
enum class message_status {
    read,        // a broadcast of another process: `to` and `frames` hold it
    own,         // this process' own broadcast, left unread
    unreadable,  // not a broadcast this process reads: `why` says why
};

// A message read from the channel.
struct decoded_message {
    websocket::audience to;
    websocket::encoded_packet frames;
    std::string why;
};

// Reads `bytes`, a message sent by a process whose server id is not
// `own_id`, into `out`. What it makes is in proportion to `bytes`: each
// string or frame took at least 4 of them.
message_status decode_message(std::string_view bytes, std::string_view own_id, decoded_message& out);

}  // namespace kiv::redis::detail

#endif
