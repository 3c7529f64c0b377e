// What the harnesses share: splitting an input into frames, and walking a
// decoded tree so that every node and byte of it is touched.
#ifndef KIV_FUZZ_SUPPORT_H
#define KIV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <kiv/kiv_message.h>
#include "detail/visit.h"

namespace kiv_fuzz {

// Frames are separated by the byte 0x1E (the record separator), which seeds
// can hold and mutations can add or drop.
inline std::vector<std::string> split_frames(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> frames(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1E)
            frames.emplace_back();
        else
            frames.back().push_back(static_cast<char>(data[i]));
    }
    return frames;
}

inline std::size_t walk(const kiv::message* msg);

// walk()'s visitor: a checksum of one node's value.
struct checksum {
    std::size_t null() const { return 0; }
    std::size_t boolean(bool b) const { return b; }
    std::size_t integer(std::int64_t i) const { return static_cast<std::size_t>(i); }
    std::size_t real(double d) const { return d != 0.0; }
    std::size_t string(const std::string& s) const { return s.size(); }
    std::size_t binary(const std::shared_ptr<const std::string>& b) const {
        std::size_t sum = 0;
        if (b)
            for (char c : *b)
                sum += static_cast<unsigned char>(c);
        return sum;
    }
    std::size_t array(const std::vector<std::shared_ptr<kiv::message>>& elements) const {
        std::size_t sum = 0;
        for (const auto& element : elements)
            sum += walk(element.get());
        return sum;
    }
    std::size_t object(const std::map<std::string, std::shared_ptr<kiv::message>>& members) const {
        std::size_t sum = 0;
        for (const auto& member : members)
            sum += member.first.size() + walk(member.second.get());
        return sum;
    }
};

// Reads every value of the tree; returns a checksum so nothing is optimised away.
inline std::size_t walk(const kiv::message* msg) {
    if (!msg)
        return 1;
    return static_cast<std::size_t>(msg->get_flag()) + kiv::detail::visit(*msg, checksum{});
}

}  // namespace kiv_fuzz

#endif
