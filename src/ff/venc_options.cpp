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
        // "zerolatency" splits each frame into slices across threads instead of holding
        // several frames in flight: a packet leaves with its frame, which is what lets an
        // unchanged picture be repeated without the encoder, and fewer frames are held.
        return {{"preset", "superfast"}, {"tune", "zerolatency"}, {"crf", "20"}, {"forced-idr", "1"}};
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
        // The rate control mode is left to FFmpeg, which asks the driver: with the peak
        // equal to the target it takes CBR, else VBR or AVBR, whichever the driver has.
        // Asking for one mode fails the open on drivers that lack it.
    case EncoderFamily::cpu:
        break;
    }
    return {};
}

}  // namespace vastrel::ff
