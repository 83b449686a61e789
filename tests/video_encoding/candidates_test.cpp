/*
 * Checks how encoders are chosen and configured by name. One table compares the whole ordered list
 * that encoder_candidates() returns for a vendor, codec setting, encoder setting, size and frame
 * rate. A second compares the family and private options looked up for a name. The last suite
 * hands those options to libavcodec itself, so an option the second table merely repeats still
 * fails when the linked FFmpeg rejects it. The suites share no state.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "ff/venc_candidates.h"
#include "ff/venc_options.h"

namespace vastrel::ff {
namespace {

// One row of the selection table. The order of `expected` counts, because the vectors are compared
// element by element; `what` is printed only when a row fails.
struct CandidateCase {
    const char* what;
    uint32_t vendor_id;
    Codec codec;
    Encoder encoder;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    std::vector<std::string> expected;
};

// PCI vendor ids; the NVIDIA id and the CPU marker come from the ff headers instead.
constexpr uint32_t amd = 0x1002;
constexpr uint32_t intel = 0x8086;

class EncoderCandidates : public testing::TestWithParam<CandidateCase> {};

TEST_P(EncoderCandidates, FollowSettingsVendorAndSize)
{
    const CandidateCase& c = GetParam();
    EXPECT_EQ(encoder_candidates(c.vendor_id, c.codec, c.encoder, c.width, c.height, c.fps), c.expected) << c.what;
}

// The H.264 rows turn on macroblocks per second, with a ceiling of 2 073 600. 3840x2160 is 240 x
// 135 = 32 400 macroblocks, so 60 fps needs 1 944 000 and stays, while 120 fps needs 3 888 000 and
// drops h264 from the list. The 1366 pair guards the rounding up: with 85 whole macroblocks, 355
// fps would come to 2 051 900 and wrongly fit. A named encoder overrides the vendor order, as
// nvenc on AMD shows, except on the CPU adapter.
INSTANTIATE_TEST_SUITE_P(
    Table, EncoderCandidates,
    testing::Values(
        CandidateCase{"auto/auto on NVIDIA at 1440p60", nvidia_vendor_id, Codec::auto_, Encoder::auto_, 2560, 1440,
                      60, {"av1_nvenc", "h264_nvenc", "hevc_nvenc", "av1_vaapi", "h264_vaapi", "hevc_vaapi"}},
        CandidateCase{"auto/auto on AMD puts VAAPI first", amd, Codec::auto_, Encoder::auto_, 1920, 1080, 60,
                      {"av1_vaapi", "h264_vaapi", "hevc_vaapi", "av1_nvenc", "h264_nvenc", "hevc_nvenc"}},
        CandidateCase{"hevc/auto on AMD", amd, Codec::hevc, Encoder::auto_, 1920, 1080, 60,
                      {"hevc_vaapi", "hevc_nvenc"}},
        CandidateCase{"h264/nvenc on Intel", intel, Codec::h264, Encoder::nvenc, 1920, 1080, 60, {"h264_nvenc"}},
        CandidateCase{"av1/amf on NVIDIA tries AMF then VAAPI", nvidia_vendor_id, Codec::av1, Encoder::amf, 1920,
                      1080, 60, {"av1_amf", "av1_vaapi"}},
        CandidateCase{"qsv counts as auto", intel, Codec::h264, Encoder::qsv, 1920, 1080, 60,
                      {"h264_vaapi", "h264_nvenc"}},
        CandidateCase{"4K60 is within H.264 level 5.2", amd, Codec::auto_, Encoder::nvenc, 3840, 2160, 60,
                      {"av1_nvenc", "h264_nvenc", "hevc_nvenc"}},
        CandidateCase{"5120x2880 is too large for H.264", amd, Codec::auto_, Encoder::nvenc, 5120, 2880, 60,
                      {"av1_nvenc", "hevc_nvenc"}},
        CandidateCase{"4K120 is too fast for H.264", amd, Codec::auto_, Encoder::nvenc, 3840, 2160, 120,
                      {"av1_nvenc", "hevc_nvenc"}},
        // 1366 is 86 macroblocks wide: 86 x 68 = 5848, at 355 fps 2 076 040 > 2 073 600.
        CandidateCase{"1366 counts as 86 macroblocks (354 fps fits)", amd, Codec::auto_, Encoder::nvenc, 1366, 1088,
                      354, {"av1_nvenc", "h264_nvenc", "hevc_nvenc"}},
        CandidateCase{"1366 counts as 86 macroblocks (355 fps does not)", amd, Codec::auto_, Encoder::nvenc, 1366,
                      1088, 355, {"av1_nvenc", "hevc_nvenc"}},
        CandidateCase{"CPU auto", cpu_vendor_id, Codec::auto_, Encoder::auto_, 1920, 1080, 60,
                      {"libx264", "libsvtav1"}},
        CandidateCase{"CPU ignores the vendor setting", cpu_vendor_id, Codec::auto_, Encoder::nvenc, 1920, 1080, 60,
                      {"libx264", "libsvtav1"}},
        CandidateCase{"CPU h264", cpu_vendor_id, Codec::h264, Encoder::auto_, 1920, 1080, 60, {"libx264"}},
        CandidateCase{"CPU hevc", cpu_vendor_id, Codec::hevc, Encoder::amf, 1920, 1080, 60, {"libx265"}},
        CandidateCase{"CPU av1", cpu_vendor_id, Codec::av1, Encoder::auto_, 1920, 1080, 60, {"libsvtav1"}}));

// One row of the options table. An empty `expected` is a real expectation: the encoder must get no
// private options.
struct OptionsCase {
    const char* name;
    EncoderFamily family;
    EncoderOptions expected;
};

class EncoderPrivateOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(EncoderPrivateOptions, MatchTheNameEnding)
{
    const OptionsCase& c = GetParam();
    EXPECT_EQ(encoder_family(c.name), c.family) << c.name;
    EXPECT_EQ(encoder_options(c.name), c.expected) << c.name;
}

// Family alone does not settle the options. av1_amf carries an `align` entry that hevc_amf must
// not have, and the three CPU encoders each have their own set, so a change made for one name
// needs its neighbours checked too.
INSTANTIATE_TEST_SUITE_P(
    Table, EncoderPrivateOptions,
    testing::Values(
        OptionsCase{"h264_nvenc", EncoderFamily::nvenc,
                    {{"preset", "p4"}, {"tune", "hq"}, {"rc", "vbr"}, {"forced-idr", "1"}}},
        OptionsCase{"av1_nvenc", EncoderFamily::nvenc,
                    {{"preset", "p4"}, {"tune", "hq"}, {"rc", "vbr"}, {"forced-idr", "1"}}},
        OptionsCase{"av1_amf", EncoderFamily::amf,
                    {{"usage", "transcoding"}, {"quality", "balanced"}, {"rc", "vbr_peak"}, {"align", "1080p"}}},
        OptionsCase{"hevc_amf", EncoderFamily::amf,
                    {{"usage", "transcoding"}, {"quality", "balanced"}, {"rc", "vbr_peak"}}},
        // The rate control mode is FFmpeg's choice among those the driver has.
        OptionsCase{"h264_vaapi", EncoderFamily::vaapi, {}},
        OptionsCase{"hevc_vaapi", EncoderFamily::vaapi, {}},
        OptionsCase{"libx264", EncoderFamily::cpu, {{"preset", "superfast"}, {"tune", "zerolatency"}, {"crf", "20"}, {"forced-idr", "1"}}},
        OptionsCase{"libx265", EncoderFamily::cpu, {{"preset", "ultrafast"}}},
        OptionsCase{"libsvtav1", EncoderFamily::cpu, {{"preset", "12"}, {"svtav1-params", "pred-struct=1:rc=2"}}}));

class EncoderOptionsInThisFfmpeg : public testing::TestWithParam<const char*> {};

// Each option name and value is one the encoder of this FFmpeg build takes; checked on
// the encoder's private options without opening it, so without a GPU.
TEST_P(EncoderOptionsInThisFfmpeg, AreAllAccepted)
{
    // The parameter is a plain encoder name; the options come from encoder_options(), so this
    // suite follows changes to them without being edited.
    const char* name = GetParam();
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    ASSERT_NE(codec, nullptr) << name << " is in the FFmpeg the tests run with";
    AVCodecContext* context = avcodec_alloc_context3(codec);
    ASSERT_NE(context, nullptr);
    // av_opt_set() returns a negative error for an unknown name and for a value it cannot parse or
    // that is out of range, so 0 covers both halves of the pair. Search flags of 0 keep the lookup
    // on the private options object itself.
    for (const auto& [key, value] : encoder_options(name)) {
        EXPECT_EQ(av_opt_set(context->priv_data, key.c_str(), value.c_str(), 0), 0)
            << name << " " << key << "=" << value;
    }
    // encoder_options() is empty for VAAPI, so the loop above proves nothing there. Reading the
    // default instead confirms that leaving rc_mode alone means automatic choice.
    if (encoder_family(name) == EncoderFamily::vaapi) {
        int64_t rc_mode = -1;
        ASSERT_EQ(av_opt_get_int(context->priv_data, "rc_mode", 0, &rc_mode), 0);
        EXPECT_EQ(rc_mode, 0) << "auto: FFmpeg takes a mode the driver has";
    }
    avcodec_free_context(&context);
}

// A name listed here must exist in the FFmpeg build, since a missing encoder fails the test
// instead of skipping it.
INSTANTIATE_TEST_SUITE_P(Table, EncoderOptionsInThisFfmpeg,
                         testing::Values("h264_nvenc", "hevc_nvenc", "h264_vaapi", "hevc_vaapi", "libx264",
                                         "libx265", "libsvtav1"));

}  // namespace
}  // namespace vastrel::ff
