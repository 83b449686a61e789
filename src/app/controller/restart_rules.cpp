/*
 * Compares an old and a new configuration field by field, to tell changes that need a new
 * recording from those a running one can follow.
 */
#include "app/controller/restart_rules.h"

#include "audio/program_filter.h"

namespace vastrel {

bool program_lists_differ(const Audio& old_audio, const Audio& new_audio)
{
    // A changed own_track always counts here, but recording_settings_differ looks only at whether
    // has_own_track answers differently for the two.
    return old_audio.system_leave_out != new_audio.system_leave_out ||
           old_audio.system_only != new_audio.system_only || old_audio.own_track != new_audio.own_track;
}

bool recording_settings_differ(const Config& old_config, const Config& new_config)
{
    // The comparison is written out by hand: a new setting the recording is built from must be
    // added, or its change goes unnoticed and the old recording runs on.
    const Video& a = old_config.video;
    const Video& b = new_config.video;
    const Audio& x = old_config.audio;
    const Audio& y = new_config.audio;
    // The gain compares as a float, so a NaN never equals itself and counts as changed.
    return old_config.backlog.seconds != new_config.backlog.seconds ||
           old_config.backlog.storage != new_config.backlog.storage || a.monitor != b.monitor || a.window != b.window || a.follow_focus != b.follow_focus ||
           a.width != b.width || a.height != b.height || a.fps != b.fps || a.codec != b.codec ||
           a.encoder != b.encoder || a.bitrate_mbit != b.bitrate_mbit || a.cursor != b.cursor ||
           x.system != y.system || x.mic != y.mic || x.mic_device != y.mic_device || x.tracks != y.tracks ||
           !(x.mic_gain_db == y.mic_gain_db) || x.mic_noise_reduction != y.mic_noise_reduction ||
           x.bitrate_kbit != y.bitrate_kbit || audio::has_own_track(x) != audio::has_own_track(y);
}

}  // namespace vastrel
