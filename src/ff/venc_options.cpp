#include "ff/venc_options.h"

namespace vastrel::ff {

EncoderFamily encoder_family(std::string_view name)
{
    if (name.ends_with("_nvenc")) {
        return EncoderFamily::nvenc;
    }
    if (name.ends_with("_amf")) {
        return EncoderFamily::amf;
    }
    if (name.ends_with("_vaapi")) {
        return EncoderFamily::vaapi;
    }
    return EncoderFamily::cpu;
}

EncoderOptions encoder_options(std::string_view name)
{
    if (name == "av1_amf") {
        return {{"usage", "transcoding"}, {"quality", "balanced"}, {"rc", "vbr_peak"}, {"align", "1080p"}};
    }
    if (name == "libx264") {
        // Quality-targeted rate under the context's peak rate and one-second buffer
        // (capped CRF): an average-rate target would spend the whole bit rate on a
        // still screen, lowering the quantiser until every repeated frame is coded
        // again. "superfast" keeps up with a moving 1080p60 desktop on two cores.
        // Every frame thread and every frame of the lookahead thread's queue holds
        // its own pictures (at 1080p about 11 MB reconstructed with half-pel planes,
        // 6 MB source with low-resolution planes), and x264 would start 1.5 threads
        // per core: two frame threads and no lookahead queue keep that at about
        // 50 MB on any machine and still keep up on two cores.
        return {{"preset", "superfast"}, {"crf", "20"}, {"threads", "2"}, {"x264-params", "sync-lookahead=0"}};
    }
    if (name == "libx265") {
        return {{"preset", "ultrafast"}};
    }
    if (name == "libsvtav1") {
        // Low-delay prediction keeps packets in presentation order; its constant-rate
        // mode is what caps the rate (SVT-AV1 refuses a peak equal to the target).
        return {{"preset", "12"}, {"svtav1-params", "pred-struct=1:rc=2"}};
    }
    switch (encoder_family(name)) {
    case EncoderFamily::nvenc:
        return {{"preset", "p4"}, {"tune", "hq"}, {"rc", "vbr"}, {"forced-idr", "1"}};
    case EncoderFamily::amf:
        return {{"usage", "transcoding"}, {"quality", "balanced"}, {"rc", "vbr_peak"}};
    case EncoderFamily::vaapi:
        // Peak-capped variable rate, like the other hardware families.
        return {{"rc_mode", "VBR"}};
    case EncoderFamily::cpu:
        break;
    }
    return {};
}

}  // namespace vastrel::ff
