#ifndef KIV_CONSUMER_CHECK_H
#define KIV_CONSUMER_CHECK_H

#include <string>

// Encodes and decodes a packet; returns the frame and sets ok when both
// directions gave what they should.
std::string consumer_round_trip(bool& ok);

#endif
