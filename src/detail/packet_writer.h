// A packet's frames written without touching the packet: what accept()
// does, for senders that encode a packet they must not change (a session's
// send, a broadcast).
#ifndef KIV_DETAIL_PACKET_WRITER_H
#define KIV_DETAIL_PACKET_WRITER_H

#include <string>

#include <kiv/kiv_export.h>
#include <kiv/kiv_packet_record.h>

namespace kiv::detail {

// Appends the text frame of `p` to `payload` and its attachments to
// `buffers`, as packet::accept does, refusing what it refuses with the same
// exceptions; returns the type the frame was written with (accept settles
// it in the packet), or the frame kind for a frame other than a message.
// Exported for the WebSocket library, which a shared build links apart.
KIV_API int write_packet(const packet& p, std::string& payload, buffer_list& buffers);

}  // namespace kiv::detail

#endif
