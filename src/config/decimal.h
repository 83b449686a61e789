#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <string>

namespace vastrel {

// The shortest decimal text that reads back to the same value, written out without an
// exponent ("50", "40.5", "0.001", "1000000000000000000000000000000"), with "inf",
// "-inf" and "NaN" for the special values.
template <std::floating_point F>
std::string shortest_decimal(F value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // The shortest digits come from the scientific form, "-d.ddde+XX"; they are then
    // placed around the decimal point by hand so that large values are padded with
    // zeros rather than printed with all their binary digits.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, written.ptr);
    const std::size_t e = scientific.find('e');
    std::string digits;
    bool negative = false;
    for (std::size_t i = 0; i < e; ++i) {
        if (scientific[i] == '-') {
            negative = true;
        } else if (scientific[i] != '.') {
            digits += scientific[i];
        }
    }
    const int point = std::stoi(scientific.substr(e + 1)) + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    std::string text = negative ? "-" : "";
    if (point <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        text += digits + std::string(static_cast<std::size_t>(point - count), '0');
    } else {
        text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

}  // namespace vastrel
