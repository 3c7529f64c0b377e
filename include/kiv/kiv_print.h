// Messages and packets as short text for people: logs, test failures,
// debuggers. Not a wire format (see kiv_json.h for the JSON text).
//
// A message prints as compact JSON-like text:
//
//     ["upload",{"data":<binary 4096 bytes>,"name":"a.png","size":2.0}]
//
// - a binary shows its size, never its bytes; an empty pointer shows as
//   <none>;
// - doubles always have a "." or an exponent, so 2.0 and 2 tell the double
//   from the integer; NaN and the infinities print as NaN, Infinity and
//   -Infinity;
// - strings and keys are quoted and escaped as JSON escapes them, and every
//   byte that is not part of valid UTF-8 shows as \xNN: the output is
//   valid UTF-8 whatever bytes the message holds.
//
// A packet prints its fields, then its message:
//
//     frame=message type=event nsp=/chat id=7 ["chat",{"text":"hi"}]
//
// with id=none for no ack id, names for the known frame kinds and packet
// types and numbers for others; a type still marked undetermined shows as
// event+undetermined.
//
// A view prints the node it refers to; an absent view, like a null node
// address, prints as <none>.
// Trees of any depth print within a small stack. A tree that holds itself
// prints down to a little past max_json_depth, then <cycle> and the
// closing brackets.
//
// The functions only read. Safe from several threads
// as long as nobody changes what they print meanwhile.
#ifndef KIV_PRINT_H
#define KIV_PRINT_H

#include <iosfwd>
#include <memory>
#include <string>

#include "kiv_export.h"
#include "kiv_message.h"
#include "kiv_packet_record.h"
#include "kiv_view.h"

namespace kiv {

// Writes the text above to `out`.
KIV_API std::ostream& operator<<(std::ostream& out, const message& msg);
// Preferred to the standard one, which would print the address.
KIV_API std::ostream& operator<<(std::ostream& out, const std::shared_ptr<message>& msg);
// A packet's fields, then its message.
KIV_API std::ostream& operator<<(std::ostream& out, const packet& pack);

// The same text as a string.
KIV_API std::string to_string(const std::shared_ptr<message>& msg);
KIV_API std::string to_string(const packet& pack);

// Views print with kiv_view.h alone: to_string(view), to_string(node
// address) and operator<< for views are declared there.

}  // namespace kiv

#endif
