// The packet layer in one include: the packet record and its codec
// (kiv_packet_record.h), the packet manager (kiv_packet_manager.h) and the
// mapping to and from RapidJSON values (kiv_rapidjson.h). Include those
// that a unit needs instead to keep RapidJSON out of it; each says what it
// reports and what is safe from several threads.
#ifndef KIV_PACKET_H
#define KIV_PACKET_H

#include "kiv_packet_manager.h"
#include "kiv_packet_record.h"
#include "kiv_rapidjson.h"

#endif
