/*
 * Holds one key combination as a set of passive grabs on the root window and counts its presses. A
 * combination becomes several grabs, one for each keycode that gives the keysym and each state of
 * Caps Lock and Num Lock, and they are kept all together or not at all. take_presses drains the
 * event queue, folds key repeats into one press and, when the keyboard map has changed, grabs the
 * remembered combination anew. combination_ says what is wanted, grabbed_ what the server holds,
 * and held_ whether the key is down.
 */
#include "app/hotkeys/x11_key_grab.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

// xkb.h names a structure member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "notify/log.h"

namespace vastrel {
namespace {

using video::XcbReply;

constexpr uint8_t bad_access = 10;  // X core error: another client holds the grab

// Every key that gives the keysym in the current keyboard map, each once.
std::vector<xcb_keycode_t> keycodes_of(xcb_key_symbols_t* symbols, uint32_t keysym)
{
    std::vector<xcb_keycode_t> keycodes;
    if (symbols == nullptr) {
        return keycodes;
    }
    XcbReply<xcb_keycode_t> found(xcb_key_symbols_get_keycode(symbols, keysym));
    // The list ends with XCB_NO_SYMBOL, and a null list means that no key gives the keysym; both
    // lead to what has been collected so far.
    for (const xcb_keycode_t* code = found.get(); code != nullptr && *code != XCB_NO_SYMBOL; ++code) {
        if (std::ranges::find(keycodes, *code) == keycodes.end()) {
            keycodes.push_back(*code);
        }
    }
    return keycodes;
}

// Alt is taken as Mod1 and Super as Mod4, without asking the server's modifier map. Ctrl with Alt
// gives 4 | 8 = 12.
uint16_t modifier_mask(uint8_t modifiers)
{
    uint16_t mask = 0;
    if (modifiers & hotkey_alt) {
        mask |= XCB_MOD_MASK_1;
    }
    if (modifiers & hotkey_ctrl) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers & hotkey_shift) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & hotkey_super) {
        mask |= XCB_MOD_MASK_4;
    }
    return mask;
}

// Asks that a held key repeat as presses without releases in between, so that a repeat
// can be told from a new press, and for word of keyboard map changes: a client that
// uses XKB gets no core MappingNotify for them unless it asks, and none at all for a
// new keyboard (a layout switch). The first event number of XKB when it is in use.
std::optional<uint8_t> set_up_xkb(xcb_connection_t* c)
{
    // XKB has to be negotiated before any other XKB request is made on the connection.
    XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!use || !use->supported || extension == nullptr || !extension->present) {
        log::warn(log::app, "hotkey: the X server has no XKB; holding the hotkey may save more than once");
        // Without an event number take_presses skips its XKB branch and relies on the core
        // MappingNotify for map changes.
        return std::nullopt;
    }
    XcbReply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    // Only a warning, as the grab works without it; the reply's value tells whether the server
    // really switched the flag on.
    if (!flags || !(flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT)) {
        log::warn(log::app, "hotkey: the X server cannot tell key repeats from presses; holding the hotkey may "
                            "save more than once");
    }
    const uint16_t map_parts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    // New-keyboard events are selected with all their details, map events only for the key symbols
    // and the modifier map, the two parts that the grabs are computed from.
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD,
                          XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY, 0,
                          XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY, map_parts, map_parts, nullptr);
    // All XKB events share this one number; the kind is in the event's second byte.
    return extension->first_event;
}

}  // namespace

// key_symbols_ is built from connection_, so connection_ has to be declared before it in the
// class: members are initialised in that order, whatever the order written here.
X11KeyGrab::X11KeyGrab(video::X11Connection connection, std::optional<uint8_t> xkb_first_event)
    : connection_(std::move(connection)),
      xkb_first_event_(xkb_first_event),
      key_symbols_(xcb_key_symbols_alloc(connection_.get()))
{
}

Result<X11KeyGrab> X11KeyGrab::open()
{
    auto connection = video::X11Connection::open("");
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    const auto xkb_first_event = set_up_xkb(connection->get());
    X11KeyGrab grab(std::move(*connection), xkb_first_event);
    if (!grab.key_symbols_) {
        return fail("the keyboard map of the X display cannot be read");
    }
    return grab;
}

// The old grabs go first, so a failure leaves nothing held. The combination is remembered only on
// success, and thus a map change does not bring back keys that were refused.
Result<> X11KeyGrab::grab(const HotkeyCombination& combination)
{
    ungrab();
    auto grabbed = grab_keys(combination);
    if (grabbed) {
        combination_ = combination;
    }
    return grabbed;
}

void X11KeyGrab::ungrab()
{
    // This is what separates it from release_keys, which leaves combination_ alone so that a map
    // change can grab it again.
    combination_.reset();
    release_keys();
}

Result<> X11KeyGrab::grab_keys(const HotkeyCombination& combination)
{
    if (broken()) {
        return fail("the connection to the X display is broken");
    }
    const auto keycodes = keycodes_of(key_symbols_.get(), combination.keysym);
    if (keycodes.empty()) {
        return fail("no key of the keyboard gives {}", hotkey_key_name(combination.keysym));
    }
    const uint16_t modifiers = modifier_mask(combination.modifiers);
    const uint16_t num_lock = num_lock_mask();
    // The server compares the modifier state exactly, so a grab for Alt alone would miss the key
    // while Caps Lock or Num Lock is on. For Alt (8) with Num Lock on Mod2 (16), the four grabs
    // use 8, 10, 24 and 26.
    const std::array<uint16_t, 4> lock_variants = {0, XCB_MOD_MASK_LOCK, num_lock,
                                                   static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num_lock)};

    xcb_connection_t* c = connection_.get();
    struct Pending {
        GrabbedKey key;
        xcb_void_cookie_t cookie;
    };
    // All grabs are sent before the first is checked, so the answers come back together instead of
    // costing a round trip each.
    std::vector<Pending> pending;
    for (const xcb_keycode_t keycode : keycodes) {
        for (const uint16_t lock : lock_variants) {
            const GrabbedKey key{keycode, static_cast<uint16_t>(modifiers | lock)};
            // Without a Num Lock modifier two variants are the same grab.
            if (std::ranges::any_of(pending, [&](const Pending& p) {
                    return p.key.keycode == key.keycode && p.key.modifiers == key.modifiers;
                })) {
                continue;
            }
            // The asynchronous modes let keyboard and pointer events flow on; a synchronous grab
            // would freeze them until the client allowed them again.
            pending.push_back({key, xcb_grab_key_checked(c, 0, connection_.root(), key.modifiers, keycode,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }
    std::optional<uint8_t> refused;
    // Goes through every answer even after a refusal, because the grabs that succeeded must be in
    // grabbed_ to be released. The first error code is the one reported.
    for (const Pending& p : pending) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(c, p.cookie));
        if (error) {
            refused = refused.value_or(error->error_code);
        } else {
            grabbed_.push_back(p.key);
        }
    }
    // A broken connection answers every check without an error.
    if (broken()) {
        // Simply forgotten: no ungrab could reach the server any more.
        grabbed_.clear();
        return fail("the connection to the X display is broken");
    }
    if (refused) {
        // All or nothing: with part of the grabs the hotkey would work or not depending on the
        // lock keys or on which key was used.
        release_keys();
        if (*refused == bad_access) {
            return fail("another program has grabbed these keys (X error BadAccess)");
        }
        return fail("the X server refused to grab the keys (X error {})", *refused);
    }
    return {};
}

void X11KeyGrab::release_keys()
{
    // Reset even when nothing is grabbed: the release of a key that is down now may not be
    // delivered after the ungrab, and a stale flag would swallow the next press.
    held_ = false;
    if (grabbed_.empty()) {
        return;
    }
    for (const GrabbedKey& key : grabbed_) {
        xcb_ungrab_key(connection_.get(), key.keycode, connection_.root(), key.modifiers);
    }
    grabbed_.clear();
    // xcb buffers requests, and an ungrab has no reply that would push it out. After the round
    // trip the keys are really free for another client or a new grab.
    sync();
}

// A round trip: every request sent before has been processed when the reply arrives.
void X11KeyGrab::sync()
{
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

// The modifier Num Lock sets, from the server's modifier map; Mod2 where it cannot be
// read, as on nearly every keyboard map.
uint16_t X11KeyGrab::num_lock_mask() const
{
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map) {
        return XCB_MOD_MASK_2;
    }
    const auto num_lock_keys = keycodes_of(key_symbols_.get(), XK_Num_Lock);
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map.get());
    const int per_modifier = map->keycodes_per_modifier;
    // The map has eight rows of per_modifier keycodes, in the order Shift, Lock, Control, Mod1 to
    // Mod5. With two per row, Mod2 is row 4 at indexes 8 and 9, and a match there gives 1 << 4 =
    // 16. If no key gives Num_Lock nothing matches, and Mod2 is returned.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < per_modifier; ++i) {
            if (std::ranges::find(num_lock_keys, keys[modifier * per_modifier + i]) != num_lock_keys.end()) {
                return static_cast<uint16_t>(1u << modifier);
            }
        }
    }
    return XCB_MOD_MASK_2;
}

// Ignores the modifiers on purpose of the release: when Alt is let go before F10, the release of
// F10 arrives without Alt and must still end the press.
bool X11KeyGrab::is_grabbed_key(xcb_keycode_t keycode) const
{
    return std::ranges::any_of(grabbed_, [&](const GrabbedKey& key) { return key.keycode == keycode; });
}

// Takes all queued events without blocking and returns how many new presses were among them. It
// also has to run for map changes to be noticed, as nothing else reads the events.
int X11KeyGrab::take_presses()
{
    int presses = 0;
    bool map_changed = false;
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
        // The top bit only marks events sent by another client with SendEvent, so it is masked off
        // to get the type.
        const uint8_t type = event->response_type & 0x7f;
        if (xkb_first_event_ && type == *xkb_first_event_) {
            const uint8_t xkb_type = reinterpret_cast<const uint8_t*>(event.get())[1];
            map_changed = map_changed || xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb_type == XCB_XKB_MAP_NOTIFY;
            continue;
        }
        switch (type) {
        case XCB_KEY_PRESS: {
            const auto& press = *reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            // With detectable repeat, a key held down arrives as press, press, press, release and
            // counts once. Where the server cannot do that, each repeat brings its own release and
            // counts again.
            if (is_grabbed_key(press.detail) && !held_) {
                held_ = true;
                ++presses;
            }
            break;
        }
        case XCB_KEY_RELEASE: {
            const auto& release = *reinterpret_cast<const xcb_key_release_event_t*>(event.get());
            if (is_grabbed_key(release.detail)) {
                held_ = false;
            }
            break;
        }
        case XCB_MAPPING_NOTIFY: {
            const auto& mapping = *reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get());
            // A change of the pointer's button mapping does not move any key.
            map_changed = map_changed || mapping.request != XCB_MAPPING_POINTER;
            break;
        }
        default:
            break;
        }
    }
    // Once per batch: a layout switch arrives as several notifications.
    if (map_changed) {
        // Rebuilt after the loop, so the events of this batch are still matched against the
        // keycodes they were grabbed with.
        key_symbols_.reset(xcb_key_symbols_alloc(connection_.get()));
    }
    if (map_changed && combination_) {
        // The same keysym may now sit on another keycode, and Num Lock on another modifier, so the
        // grabs are worked out again from the kept combination.
        release_keys();
        if (auto regrabbed = grab_keys(*combination_); !regrabbed) {
            log::warn(log::app, "hotkey {} lost with the keyboard map change: {}", describe_hotkey(*combination_),
                      regrabbed.error().to_string());
            // Forgotten after the message that names it; later map changes do not try again, and
            // the hotkey stays off until the next call of grab.
            combination_.reset();
        }
    }
    return presses;
}

}  // namespace vastrel
