/*
 * Maps encoder keys to failure reasons, with one mutex held throughout both add and find.
 */
#include "ff/venc_failures.h"

namespace vastrel::ff {

void EncoderFailures::add(const std::string& key, std::string reason)
{
    const std::scoped_lock lock(mutex_);
    // The first reason for a key stays; later ones are dropped.
    reasons_.try_emplace(key, std::move(reason));
}

std::optional<std::string> EncoderFailures::find(const std::string& key) const
{
    const std::scoped_lock lock(mutex_);
    if (const auto found = reasons_.find(key); found != reasons_.end()) {
        return found->second;
    }
    return std::nullopt;
}

}  // namespace vastrel::ff
