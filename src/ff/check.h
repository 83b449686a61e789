#pragma once

#include <string_view>

#include "core/error.h"

namespace vastrel::ff {

// A negative FFmpeg return code becomes "{function}: {text} ({code})".
Result<> check_av(int code, std::string_view function);

// A null result of an FFmpeg allocator becomes "{function} failed".
template <typename T>
Result<T*> check_alloc(T* object, std::string_view function)
{
    if (object == nullptr) {
        return fail("{} failed", function);
    }
    return object;
}

}  // namespace vastrel::ff
