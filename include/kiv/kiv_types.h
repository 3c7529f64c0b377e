// The names that every part of kiv shares: the buffer list of a packet's
// binaries, the limits a peer's frames are held to, and the status of a JSON
// reading. Nothing here has state; all of it is safe from several threads.
#ifndef KIV_TYPES_H
#define KIV_TYPES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kiv_export.h"

namespace kiv {

class message;

/// The binary buffers of one packet: entry k is the buffer that the
/// placeholder with "num" k stands for.
using buffer_list = std::vector<std::shared_ptr<const std::string>>;

/// Decoded JSON may nest arrays and objects this deep, in line with common
/// JSON decoders (PHP's json_decode allows 512, serde_json 128, simdjson
/// 1024), far beyond what messages need. Deeper text is treated as JSON that
/// does not parse, which keeps the parser and the tree builder within a
/// small, fixed stack; the encoders refuse deeper trees. A binary's
/// placeholder is an object and counts as a level: a message tree sent to a
/// peer nests at most max_json_depth - 1 containers above a binary.
constexpr std::size_t max_json_depth = 512;

/// A text frame may announce at most this many attachments, in line with the
/// number of parts common multipart form parsers accept (Go's and Werkzeug's
/// 1000). A larger count, and any that does not fit 32 bits, makes the frame
/// malformed: a peer cannot make a receiver wait for more frames than this.
constexpr std::uint32_t max_attachments = 1000;

/// A tree decoded from a JSON text holds less than this many bytes for each
/// byte of the text, plus 4 KiB: what a peer's frame can cost, at most.
constexpr std::size_t max_tree_bytes_per_json_byte = 50;

/// Why a JSON text did not read.
enum class json_error {
    none,            ///< it read
    syntax,          ///< a byte that cannot stand where it stands, or the text ends early
    too_deep,        ///< arrays and objects nested deeper than max_json_depth
    number_too_big,  ///< a number beyond the double range
    trailing_text,   ///< something other than white space after the value
    too_large,       ///< the tree would hold more than the reader's memory bound
};
/// The error as a code of the "kiv" category (kiv_error.h).
KIV_API std::error_code make_error_code(json_error error);

/// A JSON text read into a tree, or why and where it did not read.
struct json_result {
    /// The tree, or an empty pointer when the text does not parse.
    std::shared_ptr<message> value;
    /// Why it did not read; json_error::none when it did.
    json_error error = json_error::none;
    /// The byte at which reading stopped, counted from the text's start.
    std::size_t offset = 0;

    /// Whether the text read.
    explicit operator bool() const { return error == json_error::none; }
};

/// The storage of a compact document (kiv_document.h), as kiv::message_view
/// reads it. Value 0 is the root; each value is an entry of its kind
/// (message::flag, or absent_kind for an empty pointer: a placeholder that
/// names no attachment), a count and a payload:
/// - bool: 0 or 1; int: the integer; double: its bits;
/// - string: `size` bytes at offset `payload` of `bytes`;
/// - binary: the index of its buffer in `buffers`;
/// - array: `size` value indices at offset `payload` of `elements`;
/// - object: `size` members with unique keys at offset `payload` of
///   `members`: in the order they were read when there are at most
///   unsorted_members, else in ascending key order.
struct compact_values {
    /// One value.
    struct entry {
        std::uint32_t kind;     ///< message::flag, or absent_kind
        std::uint32_t size;     ///< bytes of a string, elements or members of a container
        std::uint64_t payload;  ///< the value, or where its parts start
    };
    /// One member of an object.
    struct member_entry {
        std::uint32_t key_size;    ///< bytes of the key
        std::uint32_t value;       ///< the index of its value
        std::uint64_t key_offset;  ///< where the key starts in `bytes`
    };
    /// The kind of an empty pointer.
    static constexpr std::uint32_t absent_kind = 8;
    /// Objects of at most this many members keep them in the order read:
    /// a scan finds a key among so few sooner than sorting them would pay.
    static constexpr std::size_t unsorted_members = 8;

    std::vector<entry> values;  ///< every value, the root first
    /// Counts the texts read into the storage, and its clearings: a view in
    /// a checked build records its low 31 bits (never all 0), to tell a view
    /// of an older text (see kiv_view.h). Next to `values`, which a view
    /// reads with it.
    std::uint32_t generation = 1;
    std::vector<std::uint32_t> elements;  ///< the arrays' value indices
    std::vector<member_entry> members;    ///< the objects' members
    std::string bytes;                    ///< strings and keys, unescaped; used up to bytes_used
    std::size_t bytes_used = 0;           ///< the bytes of `bytes` in use; the rest is room
    buffer_list buffers;                  ///< the attachments the binaries share
    /// The binaries among the values, when `counted`: with empty_pointers,
    /// whether a packet read so can be sent on as it was read.
    std::size_t binaries = 0;
    std::size_t empty_pointers = 0;  ///< the empty pointers among the values, when `counted`
    bool counted = true;             ///< false when a repeated key may have dropped some
};

}  // namespace kiv

/// json_error converts to std::error_code.
namespace std {
template <>
struct is_error_code_enum<kiv::json_error> : true_type {};
}  // namespace std

#endif
