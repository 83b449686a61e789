#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace vastrel::ff::h264 {

inline constexpr uint8_t nal_slice = 1;
inline constexpr uint8_t nal_idr_slice = 5;
inline constexpr uint8_t nal_sps = 7;
inline constexpr uint8_t nal_pps = 8;

// One NAL unit of an Annex B byte stream: its bytes (header byte first) and where its
// start code begins.
struct NalUnit {
    size_t prefix_offset = 0;
    std::span<const uint8_t> bytes;

    uint8_t type() const { return bytes[0] & 0x1f; }
    uint8_t ref_idc() const { return (bytes[0] >> 5) & 0x03; }
};

// The NAL units of an Annex B byte stream; empty when it does not start with a start code.
std::vector<NalUnit> split_annex_b(std::span<const uint8_t> stream);

// What a picture made outside the encoder must agree on with the encoder's stream.
struct StreamParams {
    uint32_t pps_id = 0;
    uint32_t macroblocks = 0;  // per picture
    int log2_max_frame_num = 4;
    bool chroma = true;  // the pictures have chroma planes
    bool cabac = false;
    bool weighted_prediction = false;
    bool deblocking_control = false;
    bool redundant_picture_count = false;
    int picture_init_qp = 26;
};

// Reads the sequence and picture parameter sets of an encoder's Annex B header. Fails
// for streams a repeated picture could not follow: field coding, picture order counted
// other than by frame number, slice groups, or more than one reference frame.
Result<StreamParams> read_stream_params(std::span<const uint8_t> header);

}  // namespace vastrel::ff::h264
