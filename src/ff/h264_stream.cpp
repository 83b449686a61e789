/*
 * Splits an Annex B stream into NAL units and reads from its parameter sets the few values a
 * picture made outside the encoder has to match. read_stream_params drives it: split_annex_b finds
 * the units, each parameter set is unescaped, and read_sps or read_pps fills its own part of one
 * shared StreamParams. Both parsers pull fields through FieldReader, which remembers the first
 * read error. Streams with unsupported features are refused during the parse, so a returned
 * StreamParams has passed those checks.
 */
#include "ff/h264_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "ff/h264_bits.h"

namespace vastrel::ff::h264 {
namespace {

// Profiles whose sequence parameter set carries the chroma format and bit depths.
bool has_chroma_format(uint32_t profile)
{
    constexpr std::array profiles{100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u};
    return std::find(profiles.begin(), profiles.end(), profile) != profiles.end();
}

// Reads the fields in order; the first read error ends the parse.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> rbsp) : reader_(rbsp) {}

    uint32_t bits(int count) { return take(reader_.bits(count)); }
    uint32_t ue() { return take(reader_.ue()); }
    int32_t se() { return take(reader_.se()); }
    const std::optional<Error>& error() const { return error_; }

private:
    // A failed read yields 0 and keeps only the first error, so a parser can read many fields in a
    // row and test error() once. Values read before that test may be such zeros and must not be
    // relied on.
    template <typename T>
    T take(Result<T> value)
    {
        if (!value) {
            if (!error_) {
                error_ = value.error();
            }
            return T{};
        }
        return *value;
    }

    BitReader reader_;
    std::optional<Error> error_;
};

// Fields have no markers, so even unwanted ones must be read, in this order: dropping one read
// shifts all that follow.
Result<> read_sps(std::span<const uint8_t> rbsp, StreamParams& params)
{
    FieldReader in(rbsp);
    const uint32_t profile = in.bits(8);
    in.bits(16);  // constraint flags, level
    in.ue();  // seq_parameter_set_id
    // Profiles outside the list do not write the field; 1, meaning 4:2:0, is implied for them.
    uint32_t chroma_format = 1;
    if (has_chroma_format(profile)) {
        chroma_format = in.ue();
        // The separate-planes bit exists only for format 3. The short circuit keeps it from being
        // read, and the position from slipping, for other formats.
        if (chroma_format == 3 && in.bits(1) == 1) {
            return fail("separate colour planes");
        }
        in.ue();  // bit depths
        in.ue();
        in.bits(1);  // transform bypass
        // Scaling lists would stand here, ahead of the fields below, and this parser does not step
        // over them.
        if (in.bits(1) == 1) {
            return fail("scaling matrices in the sequence parameter set");
        }
    }
    params.chroma = chroma_format != 0;
    params.log2_max_frame_num = static_cast<int>(in.ue()) + 4;
    // Type 2 derives output order from the frame number and adds no fields here; the other types
    // would put more fields before the reference count.
    if (in.ue() != 2) {
        return fail("picture order count type other than 2");
    }
    // Zero reference frames are refused as well, since a P picture needs one to predict from.
    if (in.ue() != 1) {
        return fail("more than one reference frame");
    }
    in.bits(1);  // gaps in frame_num allowed
    const uint32_t width_mbs = in.ue() + 1;
    const uint32_t height_mbs = in.ue() + 1;
    // Height is coded in map units, which equal macroblock rows only when this bit is 1. For
    // 1920x1080 the fields hold 119 and 67, giving 120 * 68 = 8160 macroblocks.
    if (in.bits(1) != 1) {
        return fail("field coding");
    }
    if (in.error()) {
        return std::unexpected(*in.error());
    }
    if (params.log2_max_frame_num > 16 || width_mbs > 1024 || height_mbs > 1024) {
        return fail("sequence parameter set out of range");
    }
    params.macroblocks = width_mbs * height_mbs;
    return {};
}

Result<> read_pps(std::span<const uint8_t> rbsp, StreamParams& params)
{
    FieldReader in(rbsp);
    params.pps_id = in.ue();
    in.ue();  // seq_parameter_set_id
    params.cabac = in.bits(1) == 1;
    in.bits(1);  // bottom field picture order
    // The field holds the group count minus one, so 0 means a single group; more groups would
    // insert their layout before the next field.
    if (in.ue() != 0) {
        return fail("slice groups");
    }
    in.ue();  // default reference counts
    in.ue();
    params.weighted_prediction = in.bits(1) == 1;
    in.bits(2);  // weighted bi-prediction
    // Stored as a difference from 26: a coded -3 gives 23.
    params.picture_init_qp = 26 + in.se();
    in.se();  // pic_init_qs
    in.se();  // chroma QP offset
    params.deblocking_control = in.bits(1) == 1;
    in.bits(1);  // constrained intra prediction
    params.redundant_picture_count = in.bits(1) == 1;
    if (in.error()) {
        return std::unexpected(*in.error());
    }
    return {};
}

}  // namespace

// The first pass notes where each start code begins and where its unit begins; the second ends
// each unit at the next start code. In 00 00 00 01 67 AA 00 00 01 68 the prefixes are 0 and 6 and
// the starts 4 and 9, giving units 67 AA and 68. The units point into `stream`, which must outlive
// them.
std::vector<NalUnit> split_annex_b(std::span<const uint8_t> stream)
{
    // Start codes: every 00 00 01, with a leading zero byte counted into the prefix.
    // Every encoded frame passes through here, so the search jumps from one 0x01 byte
    // to the next (rare in coded data) instead of testing each byte.
    std::vector<size_t> prefixes;
    std::vector<size_t> starts;
    const uint8_t* const begin = stream.data();
    const uint8_t* const end = begin + stream.size();
    for (const uint8_t* one = begin; one < end; ++one) {
        one = static_cast<const uint8_t*>(std::memchr(one, 1, static_cast<size_t>(end - one)));
        if (one == nullptr) {
            break;
        }
        const auto i = static_cast<size_t>(one - begin);
        if (i >= 2 && stream[i - 1] == 0 && stream[i - 2] == 0) {
            prefixes.push_back(i >= 3 && stream[i - 3] == 0 ? i - 3 : i - 2);
            starts.push_back(i + 1);
        }
    }
    std::vector<NalUnit> units;
    if (starts.empty() || prefixes.front() != 0) {
        return units;
    }
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? prefixes[n + 1] : stream.size();
        // Back-to-back start codes leave nothing between them. Dropping such units guarantees a
        // header byte, which NalUnit::type() reads unchecked.
        if (end > starts[n]) {
            units.push_back({prefixes[n], stream.subspan(starts[n], end - starts[n])});
        }
    }
    return units;
}

Result<StreamParams> read_stream_params(std::span<const uint8_t> header)
{
    StreamParams params;
    bool have_sps = false;
    bool have_pps = false;
    for (const NalUnit& unit : split_annex_b(header)) {
        if (unit.type() != nal_sps && unit.type() != nal_pps) {
            continue;
        }
        // StreamParams has room for one set of each kind, so a second one is refused even if
        // identical.
        if ((unit.type() == nal_sps && have_sps) || (unit.type() == nal_pps && have_pps)) {
            return fail("several parameter sets of one kind");
        }
        const std::vector<uint8_t> rbsp = unescape(unit.bytes.subspan(1));
        auto read = unit.type() == nal_sps ? read_sps(rbsp, params) : read_pps(rbsp, params);
        if (!read) {
            return std::unexpected(std::move(read.error()).context(unit.type() == nal_sps ? "sequence parameter set"
                                                                                          : "picture parameter set"));
        }
        (unit.type() == nal_sps ? have_sps : have_pps) = true;
    }
    if (!have_sps || !have_pps) {
        return fail("the stream header lacks its parameter sets");
    }
    return params;
}

}  // namespace vastrel::ff::h264
