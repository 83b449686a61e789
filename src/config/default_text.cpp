#include "config/config_text.h"

namespace vastrel {

// Every header starts with "[", every comment with "#" in the first column and every
// entry is `key = value`: the upgrade walks this text and relies on that.
const std::string_view default_config_text = R"toml(# vastrel configuration. Applied when this file is saved.
# A change in [backlog], [video] or [audio] restarts recording and clears the backlog.

[general]
# Start vastrel when the user signs in.
start_with_windows = false

[hotkeys]
# Saves the backlog to a file. Modifiers: Ctrl, Alt, Shift, Win.
# Keys: A to Z, 0 to 9, F1 to F24, Home, End, Insert, Delete, PageUp, PageDown, Pause, ScrollLock, PrintScreen.
save = "Alt+F10"
# Saves only the last save_last_seconds of the backlog. Empty: no such hotkey.
save_last = ""
# Length of that clip in seconds, 1 to 600 (to 3600 on disk); at most the backlog.
save_last_seconds = 30
# Saves the picture being recorded as a PNG file beside the clips. Empty: no such hotkey.
screenshot = ""

[output]
# Folder for clips. Empty: the Videos folder of the user, subfolder vastrel.
dir = ""
# File name without extension. Date and time fields as in strftime.
filename = "vastrel_%Y-%m-%d_%H-%M-%S"

[backlog]
# Length of a clip in seconds, 10 to 600 (to 3600 on disk). Memory use is about bitrate_mbit * seconds / 8 MB.
seconds = 120
# Start the backlog afresh after each clip, so that the next clip does not repeat it.
# It then begins at the first keyframe after the last clip, up to 2 s later.
clear_after_save = false
# Where the backlog is kept: "memory", or "disk" (files in ~/.cache/vastrel, memory use
# stays small however long the backlog). A backlog on disk that a crash left behind is
# saved as a clip at the next start. If the disk fills up, recording goes on in memory.
storage = "memory"

[video]
# 0: primary monitor. 1 and up: as listed in vastrel.log.
monitor = 0
# Part of the title or program name of a window to record instead of the monitor, in
# any case (Wayland: any text; the desktop's chooser offers windows). Empty: the monitor.
window = ""
# Record the monitor that holds the focused window, switching as the focus moves (X11;
# on Wayland the desktop's chooser picks the screen).
follow_focus = false
# Size of the clip. 0: size of the monitor.
width = 0
height = 0
fps = 60
# auto, h264, hevc or av1. auto: av1 where the GPU encodes it, otherwise h264, or hevc
# where size and frame rate exceed h264.
codec = "auto"
# auto, amf (AMD) or nvenc (NVIDIA).
encoder = "auto"
# Upper limit in Mbit/s.
bitrate_mbit = 20
# Record the mouse pointer.
cursor = true

[audio]
# Record what other programs play.
system = true
# Programs left out of system audio, for example ["discord", "spotify"]. A name matches a
# program whose name in the desktop's sound settings, or whose program file, contains it,
# in any case; the tray menu's System audio lists the names of the programs playing now.
# Needs a PipeWire desktop. A change of these lists applies while recording goes on.
system_leave_out = []
# Not empty: system audio is only these programs, for example ["game"].
system_only = []
# Record the microphone.
mic = true
# Part of the microphone name. Empty: default input device.
mic_device = ""
# mixed: one audio track. separate: system audio in track 1, microphone in track 2.
tracks = "mixed"
# With tracks = "separate": programs recorded on a track of their own after the others,
# for example ["discord"], and left out of system audio.
own_track = []
mic_gain_db = 0.0
# off, low, medium, high or max. low removes background noise. medium to max also mute the
# microphone while nobody speaks, max the most: for breaths and keyboard sounds.
mic_noise_reduction = "low"
# Per track, in kbit/s.
bitrate_kbit = 192

[notify]
# Confirm a saved clip by sound and by notification.
sound = true
toast = true
# Volume of the sound in percent, 0 to 100.
volume = 15
)toml";

}  // namespace vastrel
