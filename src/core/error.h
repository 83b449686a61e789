#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vastrel {

// An error with the chain of context messages that led to it, outermost first.
class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps the error in one more message: what was being attempted.
    Error context(std::string outer) &&
    {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    const std::string& message() const { return chain_.front(); }
    const std::vector<std::string>& chain() const { return chain_; }

    // The whole chain joined by ": ", as logs and messages show it.
    std::string to_string() const { return fmt::format("{}", fmt::join(chain_, ": ")); }

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args)
{
    return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace vastrel
