// What the harnesses share: splitting an input into frames, and walking a
// decoded tree so that every node and byte of it is touched.
#ifndef KIV_FUZZ_SUPPORT_H
#define KIV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv_message.h"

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

// Reads every value of the tree; returns a checksum so nothing is optimised away.
inline std::size_t walk(const kiv::message* msg) {
    if (!msg)
        return 1;
    std::size_t sum = static_cast<std::size_t>(msg->get_flag()) + static_cast<std::size_t>(msg->get_int()) +
                      static_cast<std::size_t>(msg->get_bool()) + msg->get_string().size();
    if (msg->get_binary())
        for (char c : *msg->get_binary())
            sum += static_cast<unsigned char>(c);
    for (const auto& element : msg->get_vector())
        sum += walk(element.get());
    for (const auto& member : msg->get_map())
        sum += member.first.size() + walk(member.second.get());
    return sum;
}

}  // namespace kiv_fuzz

#endif
