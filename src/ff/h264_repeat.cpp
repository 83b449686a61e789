/*
 * Makes H.264 P pictures that repeat the newest picture and keeps the encoder's frame numbers
 * continuous around them. follow reads each encoder packet, shifts the frame_num of its slices by
 * the repeats made since the last IDR picture and remembers the newest reference's number; repeat
 * continues from that number with a slice of skipped macroblocks. Both work on repeats_since_idr_
 * and last_reference_frame_num_, so they must be called in stream order.
 */
#include "ff/h264_repeat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
}

#include "ff/h264_bits.h"

namespace vastrel::ff::h264 {
namespace {

// rangeTabLPS of the H.264 arithmetic coder, by probability state and range quarter.
constexpr std::array<std::array<uint8_t, 4>, 64> range_lps{{
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
}};

// Enough escaped bytes of a slice to hold its fields up to frame_num: three Exp-Golomb
// codes and at most 16 bits, with room for emulation-prevention bytes.
constexpr size_t slice_header_bytes = 32;

// The slice QP of a repeat. At this QP the skip flag's context (ctxIdx 11, cabac_init_idc
// 0: m = 23, n = 33) starts with 1 as its most probable symbol, so every skip flag is
// coded as that symbol.
constexpr int repeat_slice_qp = 26;

// The arithmetic coding of an all-skip P slice: per macroblock a skip flag of 1 and an
// end-of-slice flag, 1 after the last macroblock.
class SkipSliceCoder {
public:
    explicit SkipSliceCoder(BitWriter& out) : out_(out)
    {
        // 23 * 26 = 598, shifted right by 4 is 37, plus 33 is 70. Values from 64 up mean a most
        // probable symbol of 1, and the state is the distance from 64, here 6.
        const int pre_state = std::clamp(((23 * repeat_slice_qp) >> 4) + 33, 1, 126);
        static_assert(((23 * repeat_slice_qp) >> 4) + 33 >= 64, "skip flag context must start with MPS 1");
        state_ = pre_state - 64;
    }

    // Pass true exactly once, for the slice's final macroblock: it flushes the coder, and nothing
    // can be coded after it.
    void skipped_macroblock(bool last)
    {
        encode_most_probable();
        encode_terminate(last);
    }

private:
    void encode_most_probable()
    {
        // The most probable symbol keeps the lower part of the interval, so low_ stays put. The
        // first flag starts at range 510, quarter 3 and state 6, and leaves 510 - 175 = 335.
        range_ -= range_lps[static_cast<size_t>(state_)][(range_ >> 6) & 3];
        // 62 is the last state that adapts; a long run of skips stays there.
        state_ = std::min(state_ + 1, 62);
        renormalize();
    }

    void encode_terminate(bool last)
    {
        // The end-of-slice flag uses no context: its 1 always takes the top 2 of the range.
        range_ -= 2;
        if (!last) {
            renormalize();
            return;
        }
        // Selects that top part. Renormalizing a range of 2 shifts seven times, up to 256, which
        // pushes out enough of low_ to leave just the three bits written below.
        low_ += range_;
        range_ = 2;
        renormalize();
        put_bit((low_ >> 9) & 1);
        out_.bits(((low_ >> 7) & 3) | 1, 2);  // its last bit is the slice's stop bit
    }

    void renormalize()
    {
        // Keeps range_ at 256 or more. A bit is written once low_ lies clearly in the lower or
        // upper half of its ten bits; between 256 and 511 a later carry can still change it, so it
        // is only counted.
        while (range_ < 256) {
            if (low_ < 256) {
                put_bit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put_bit(1);
            } else {
                low_ -= 256;
                ++outstanding_bits_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }

    void put_bit(uint32_t bit)
    {
        // low_ is one bit wider than the initial range, so the first bit out is always 0 and not
        // part of the stream.
        if (first_bit_) {
            first_bit_ = false;
        } else {
            out_.bits(bit, 1);
        }
        // The postponed bits are the opposite of the bit that settles them: with two waiting, a 1
        // gives 100 and a 0 gives 011.
        for (; outstanding_bits_ > 0; --outstanding_bits_) {
            out_.bits(bit ^ 1u, 1);
        }
    }

    BitWriter& out_;
    uint32_t low_ = 0;
    uint32_t range_ = 510;
    int outstanding_bits_ = 0;
    bool first_bit_ = true;
    int state_ = 0;
};

Result<AvPacketPtr> packet_of(std::span<const uint8_t> bytes)
{
    AvPacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        return fail("av_packet_alloc failed");
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    return packet;
}

}  // namespace

Result<PictureRepeater> PictureRepeater::for_stream(std::span<const uint8_t> header)
{
    auto params = read_stream_params(header);
    if (!params) {
        return std::unexpected(params.error());
    }
    // repeat codes its macroblocks arithmetically, which a stream with variable-length coding
    // could not decode.
    if (!params->cabac) {
        return fail("the stream is not arithmetic coded");
    }
    return PictureRepeater(*params);
}

Result<> PictureRepeater::follow(AVPacket& packet)
{
    const std::span<const uint8_t> stream(packet.data, static_cast<size_t>(packet.size));
    std::vector<uint8_t> renumbered;
    // Everything in `stream` before this offset is already in `renumbered`. It stays 0 when no
    // slice was rewritten, and the packet is then left as it is.
    size_t copied_to = 0;
    for (const NalUnit& unit : split_annex_b(stream)) {
        if (unit.type() == nal_idr_slice) {
            // An IDR picture restarts frame_num at 0, so earlier repeats no longer shift what
            // follows.
            repeats_since_idr_ = 0;
            last_reference_frame_num_ = 0;
            continue;
        }
        if (unit.type() != nal_slice) {
            continue;
        }
        // The fields up to frame_num fit in the first bytes; the whole slice is only
        // copied when it has to be renumbered.
        const std::vector<uint8_t> header_rbsp =
            unescape(unit.bytes.subspan(1, std::min(unit.bytes.size() - 1, slice_header_bytes)));
        BitReader header(header_rbsp);
        for (int field = 0; field < 3; ++field) {  // first macroblock, slice type, parameter set
            if (auto skipped = header.ue(); !skipped) {
                return std::unexpected(std::move(skipped.error()).context("slice header"));
            }
        }
        const size_t frame_num_at = header.position_bits();
        auto frame_num = header.bits(params_.log2_max_frame_num);
        if (!frame_num) {
            return std::unexpected(std::move(frame_num.error()).context("slice header"));
        }
        // Example: after two repeats the encoder's 5 becomes 7; with a max_frame_num() of 16, its
        // 15 wraps to 1.
        const uint32_t written = (*frame_num + repeats_since_idr_) % max_frame_num();
        // The next repeat counts on from the newest reference picture, so other pictures do not
        // move this number.
        if (unit.ref_idc() != 0) {
            last_reference_frame_num_ = written;
        }
        if (repeats_since_idr_ == 0) {
            continue;
        }
        // The slice is unescaped whole and escaped again because a new number can create or remove
        // a run of zero bytes. frame_num_at holds here too, since both payloads start right after
        // the NAL header byte.
        std::vector<uint8_t> rbsp = unescape(unit.bytes.subspan(1));
        overwrite_bits(rbsp, frame_num_at, written, params_.log2_max_frame_num);
        const size_t unit_start = static_cast<size_t>(unit.bytes.data() - stream.data());
        // Copies what lies between the last rewritten unit and this one, and with the + 1 this
        // unit's header byte, which the payload leaves out.
        renumbered.insert(renumbered.end(), stream.begin() + static_cast<ptrdiff_t>(copied_to),
                          stream.begin() + static_cast<ptrdiff_t>(unit_start) + 1);
        const std::vector<uint8_t> escaped = escape(rbsp);
        renumbered.insert(renumbered.end(), escaped.begin(), escaped.end());
        copied_to = unit_start + unit.bytes.size();
    }
    if (copied_to == 0) {
        return {};
    }
    renumbered.insert(renumbered.end(), stream.begin() + static_cast<ptrdiff_t>(copied_to), stream.end());
    AVBufferRef* buffer = av_buffer_alloc(renumbered.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (buffer == nullptr) {
        return fail("av_buffer_alloc failed");
    }
    std::memcpy(buffer->data, renumbered.data(), renumbered.size());
    std::memset(buffer->data + renumbered.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // Released only now: `stream` and its units point into the old payload, and all of it that is
    // needed has been copied.
    av_buffer_unref(&packet.buf);
    packet.buf = buffer;
    packet.data = buffer->data;
    packet.size = static_cast<int>(renumbered.size());
    return {};
}

Result<AvPacketPtr> PictureRepeater::repeat(int64_t pts)
{
    // A repeat is itself a reference picture, so repeats in a row count up: after 7 come 8 and 9.
    const uint32_t frame_num = (last_reference_frame_num_ + 1) % max_frame_num();
    // The fields below follow the order of the slice header syntax. Those that depend on params_
    // must match the stream's parameter sets, or a decoder would misread everything behind them.
    BitWriter slice;
    slice.ue(0);  // first macroblock
    slice.ue(5);  // P, like every slice of this picture
    slice.ue(params_.pps_id);
    slice.bits(frame_num, params_.log2_max_frame_num);
    if (params_.redundant_picture_count) {
        slice.ue(0);
    }
    slice.bit(true);  // one active reference: the newest picture
    slice.ue(0);
    slice.bit(false);  // reference list as initialised
    if (params_.weighted_prediction) {
        slice.ue(0);  // default weights
        if (params_.chroma) {
            slice.ue(0);
        }
        slice.bit(false);
        if (params_.chroma) {
            slice.bit(false);
        }
    }
    slice.bit(false);  // sliding-window reference marking
    slice.ue(0);  // cabac_init_idc
    // Written as a difference: a picture_init_qp of 23 gives 3. It must lead to the QP that
    // SkipSliceCoder derives its starting state from.
    slice.se(repeat_slice_qp - params_.picture_init_qp);
    if (params_.deblocking_control) {
        slice.ue(1);  // no deblocking: the copy stays exact
    }
    // Arithmetic-coded data starts on a byte boundary, and the header is filled up to it with
    // ones.
    while (!slice.byte_aligned()) {
        slice.bit(true);
    }
    SkipSliceCoder coder(slice);
    for (uint32_t mb = 0; mb < params_.macroblocks; ++mb) {
        coder.skipped_macroblock(mb + 1 == params_.macroblocks);
    }
    // The coder's last bit already was the stop bit, so only zeros follow; trailing_bits would add
    // a second one.
    while (!slice.byte_aligned()) {
        slice.bit(false);
    }

    std::vector<uint8_t> bytes{0, 0, 0, 1, 0x40 | nal_slice};  // nal_ref_idc 2: a reference picture
    // Only the payload is escaped; the start code must keep its zero bytes intact.
    const std::vector<uint8_t> escaped = escape(slice.take());
    bytes.insert(bytes.end(), escaped.begin(), escaped.end());
    auto packet = packet_of(bytes);
    if (!packet) {
        return packet;
    }
    (*packet)->pts = pts;
    (*packet)->dts = pts;
    (*packet)->duration = 1;
    // State changes only once the packet exists, so a failed repeat does not shift later numbers.
    last_reference_frame_num_ = frame_num;
    // Wrapping to 0 stops the renumbering in follow, which is right: a shift by a full cycle
    // changes no number.
    repeats_since_idr_ = (repeats_since_idr_ + 1) % max_frame_num();
    return packet;
}

}  // namespace vastrel::ff::h264
