// A session's limits and timeouts, and a server's.
//
// The limits, in one rule each:
// - Reading. A peer's message is at most max_pending_bytes long, and while
//   a packet waits for its attachments, those together are at most
//   max_pending_bytes: each read is limited to what is left. A message over
//   that ends the connection with close code 1009 and a reason, which the
//   peer reads before the connection ends; what a read lets through always
//   reaches the manager (a read buffer is shrunk to its message before the
//   manager counts it).
// - Writing. The write queue holds at most max_queued_bytes, counting each
//   frame as its bytes plus queued_frame_cost for its bookkeeping; a frame
//   is always taken when the queue is empty. Pongs owed to a peer collapse
//   into one.
//
// Threads: these are values, read once when a session or server is made.
#ifndef KIV_WEBSOCKET_OPTIONS_H
#define KIV_WEBSOCKET_OPTIONS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <kiv/kiv_event.h>
#include <kiv/kiv_export.h>
#include <kiv/kiv_packet_manager.h>
#include <kiv/websocket/error.h>

namespace kiv::websocket {

class adapter;

// What each queued frame costs the write bound beyond its bytes: its queue
// entry, its shared buffer's control block and allocation.
constexpr std::size_t queued_frame_cost = 96;

// How a client comes back after its connection was lost. The delay before
// attempt n is initial_delay * 2^(n-1), at most max_delay, then moved at
// random by up to `randomization` of itself either way.
//
// A client that has been connected reconnects when its connection ends in
// any other way than a close asked for: close() on this side, or a close
// frame from the server with a code other than 1001 (going away), 1012
// (restarting) or 1013 (try again later). A first
// connect that fails is reported and ends the session, as without it.
//
// While it is away, what is sent waits in the write queue (bounded as
// ever: send_status::queue_full beyond max_queued_bytes) and goes out in
// order once it is back, behind the connects of the namespaces it had
// connected (with their auth payloads). The acks of events that had left
// when the connection was lost are settled as cancelled; those of events
// still in the queue wait for their answer or their deadline.
struct reconnection {
    bool enabled = true;                            // whether a client reconnects at all
    std::chrono::milliseconds initial_delay{1000};  // before the first attempt
    std::chrono::milliseconds max_delay{5000};      // the longest wait between attempts
    double randomization = 0.5;                     // each delay moved by up to this share of it
    std::size_t max_attempts = 0;                   // 0: no end
};

// A client's TLS, for wss:// (where kiv was built with OpenSSL: see
// tls_built_in()). By default the server's certificate is verified against
// the system's store, and its host name checked (and sent, as SNI): a wrong
// host name, an untrusted or expired certificate is a connect error.
struct tls_client_options {
    bool verify = true;     // false: any certificate is taken (for tests alone)
    std::string ca_file;    // PEM certificates to trust instead of the system's
    std::string ca_dir;     // a directory of hashed certificates to trust, beside
    std::string cert_file;  // a certificate of the client's own (PEM), with
    std::string key_file;   // its private key (PEM)
};

// A server's TLS: it serves wss:// alone once given a certificate chain and
// its key, as files or as PEM text.
struct tls_server_options {
    std::string cert_chain_file;  // the server's certificate, then those that sign it (PEM)
    std::string key_file;         // its private key (PEM)
    std::string cert_chain;       // PEM text, instead of the file
    std::string key;              // PEM text, instead of the file

    // Whether it is given.
    bool enabled() const { return !cert_chain_file.empty() || !cert_chain.empty(); }
};

// Whether this build of kiv speaks TLS (it was built with OpenSSL).
KIV_API bool tls_built_in();

// A session's limits and timeouts (see the rules above).
struct options {
    // The longest message read, and what a packet's attachments hold together.
    std::size_t max_pending_bytes = packet_manager::default_max_pending_bytes;
    // The manager's tree limit: what the tree decoded from one packet holds.
    std::size_t max_tree_bytes = packet_manager::default_max_tree_bytes;
    // The write queue's bound, in bytes and queued_frame_cost per frame.
    std::size_t max_queued_bytes = std::size_t{16} << 20;
    // The acks awaited at once at most.
    std::size_t max_outstanding_acks = ack_tracker::default_max_outstanding;
    std::chrono::milliseconds ack_timeout{10000};        // until an unanswered ack times out
    std::chrono::milliseconds handshake_timeout{10000};  // for connecting and for each handshake
    std::chrono::milliseconds idle_timeout{60000};       // of silence, before the connection ends
    // Refuse to send (send_status::too_big) a frame above this side's own
    // max_pending_bytes, rather than let the peer's limit decide.
    bool refuse_too_big = false;
    // permessage-deflate, through Beast's own, negotiated when a client
    // offers it and its server accepts it. Text frames and attachments
    // compress alike; the read limit counts a message as it is inflated, so
    // a small message that inflates past it is refused as too big. Off at
    // both ends unless asked for (bench/README.md): a chat event saves 4% of
    // its bytes for twice the CPU, an attachment already compressed grows
    // and costs 26 to 123 times the CPU, and a connection that has used it
    // holds about 200 KB instead of 9 KB.
    bool offer_compression = false;   // a client's
    bool accept_compression = false;  // a server's
    // zlib's compression level, 1 (fastest) to 9 (smallest).
    int compression_level = 8;
    // Its sliding window, 2^9 to 2^15 bytes, each way.
    int compression_window_bits = 15;
    // Its zlib memory level, 1 to 9. Each connection's compressor holds
    // about 2^(window + 2) + 2^(level + 9) bytes, its decompressor 2^window.
    int compression_memory_level = 4;
    // A client's reconnection (see above).
    reconnection reconnect;
    // A client's TLS, for wss:// URLs.
    tls_client_options tls;
    // Read each packet into a compact document (packet_manager::set_compact)
    // rather than a tree: for handlers that read through views and
    // conversions, which then build no tree.
    bool compact = false;
};

// A server's own options, beside the options of its sessions.
struct server_options {
    // Connections served at once at most; 0: no cap. At the cap the server
    // accepts no more until one ends (further clients wait in the backlog).
    std::size_t max_connections = 0;
    // How long ~server and shutdown() wait for close handshakes before
    // they cut the connections left.
    std::chrono::milliseconds shutdown_timeout{5000};
    // The longest pause of the accept loop after the system refused an
    // accept (out of descriptors); the pauses double from 10 ms up to it.
    std::chrono::milliseconds max_accept_backoff{1000};
    // TLS: with a certificate, the server speaks wss:// alone.
    tls_server_options tls;
    // Where broadcasts go beyond this process; empty: nowhere
    // (in_process_adapter).
    std::shared_ptr<adapter> broadcast_adapter;
    // The server's own errors (error_kind::accept, error_kind::adapter), on
    // a network thread or the adapter's.
    std::function<void(const error&)> on_error;
};

}  // namespace kiv::websocket

#endif
