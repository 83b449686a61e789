#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/packet.h"

namespace vastrel {

// The "streams" file of a disk backlog: what a muxer needs to know of each stream (its
// codec parameters, extradata and time base), so that a later start can write the
// blocks of a killed program as a clip. Checked by a CRC-32 as a whole.
std::vector<std::byte> encode_streams(std::span<const StreamDescription> streams);
Result<std::vector<StreamDescription>> decode_streams(std::span<const std::byte> bytes);

}  // namespace vastrel
