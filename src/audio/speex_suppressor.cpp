#include "audio/speex_suppressor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <speex/speex_preprocess.h>

namespace vastrel::audio {

namespace {

struct PreprocessDeleter {
    void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
};

// SpeexDSP's preprocessor analyses the previous and the current frame together and
// hands back the previous one, so with a power spectrum as long as the frame it has
// exactly one frame of latency, as the noise reducer expects.
//
// Its speech probability needs reshaping to serve as a voice probability: Speex reports
// 0.1 + 0.899 × presence (in whole percent), steady noise reads about 0.3 to 0.65 and
// speech 0.95 to 0.99, and until its noise estimate has settled (about a second) even
// plain noise reads 0.9 and more. So the presence is taken back out of Speex's range
// and squared (noise lands mostly below 0.3, speech stays above 0.9). In the first
// second of a run, while Speex is still learning, its probability counts only for
// frames that stand well above the quietest frame so far: speech that starts then is
// kept, steady noise still reads 0.
class SpeexSuppressor final : public Suppressor {
public:
    explicit SpeexSuppressor(std::unique_ptr<SpeexPreprocessState, PreprocessDeleter> state)
        : state_(std::move(state))
    {
    }

    float process(std::span<float, suppressor_frame_samples> frame) override
    {
        double energy = 0.0;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // The caller hands finite values; the clamp keeps the conversion defined.
            const float rounded = std::nearbyint(std::clamp(frame[i], -32768.0f, 32767.0f));
            pcm_[i] = static_cast<spx_int16_t>(rounded);
            energy += static_cast<double>(rounded) * rounded;
        }
        energy /= static_cast<double>(frame.size());
        speex_preprocess_run(state_.get(), pcm_.data());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = pcm_[i];
        }
        if (frames_until_settled_ > 0) {
            --frames_until_settled_;
            if (!stands_out(energy)) {
                return 0.0f;
            }
        }
        spx_int32_t percent = 0;
        speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_GET_PROB, &percent);
        const float presence = std::clamp((static_cast<float>(percent) / 100.0f - 0.1f) / 0.899f, 0.0f, 1.0f);
        return presence * presence;
    }

private:
    // Whether a frame of the warm-up is 10 dB or more above the quietest one before it.
    // Frames below -60 dBFS (the silence a stream may start with) teach nothing, and a
    // tenth of a second of audible frames comes first, so steady noise never counts.
    bool stands_out(double energy)
    {
        constexpr double audible_energy = 32.768 * 32.768;
        constexpr unsigned frames_to_learn = 10;
        if (energy < audible_energy) {
            return false;
        }
        const bool louder = learned_frames_ >= frames_to_learn && energy > 10.0 * quietest_energy_;
        quietest_energy_ = learned_frames_ == 0 ? energy : std::min(quietest_energy_, energy);
        ++learned_frames_;
        return louder;
    }

    std::unique_ptr<SpeexPreprocessState, PreprocessDeleter> state_;
    std::array<spx_int16_t, suppressor_frame_samples> pcm_{};
    // One second of frames while Speex's noise estimate settles.
    unsigned frames_until_settled_ = 100;
    double quietest_energy_ = 0.0;
    unsigned learned_frames_ = 0;
};

}  // namespace

Result<std::unique_ptr<Suppressor>> open_speex_suppressor()
{
    std::unique_ptr<SpeexPreprocessState, PreprocessDeleter> state(
        speex_preprocess_state_init(static_cast<int>(suppressor_frame_samples), 48'000));
    if (!state) {
        return fail("speex_preprocess_state_init failed");
    }
    // Denoise only: gain control and dereverberation would change the level behind the
    // voice gate's back. Speex's own voice detection is off by default (and setting it
    // at all prints a warning), so it is left alone.
    int on = 1;
    int off = 0;
    speex_preprocess_ctl(state.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state.get(), SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state.get(), SPEEX_PREPROCESS_SET_DEREVERB, &off);
    return std::make_unique<SpeexSuppressor>(std::move(state));
}

}  // namespace vastrel::audio
