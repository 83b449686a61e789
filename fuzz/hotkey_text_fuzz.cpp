// Feeds arbitrary text to the hotkey reader and checks its promises: normalising never
// fails and is idempotent, a text that parses has exactly one key, and the description
// of a parsed combination reads back as the same combination.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/hotkeys/hotkey_text.h"

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normalized = vastrel::normalize_hotkey_text(text);
    require(vastrel::normalize_hotkey_text(normalized) == normalized);

    // The reader is also given raw text, as a caller that forgot to normalise would.
    (void)vastrel::parse_hotkey_text(text);
    const auto parsed = vastrel::parse_hotkey_text(normalized);
    if (!parsed) {
        return 0;
    }
    require(parsed->keysym != 0);
    require((parsed->modifiers & ~0x0F) == 0);
    const auto again = vastrel::parse_hotkey_text(vastrel::normalize_hotkey_text(vastrel::describe_hotkey(*parsed)));
    require(again.has_value() && *again == *parsed);
    require(!vastrel::hotkey_key_name(parsed->keysym).empty());
    return 0;
}
