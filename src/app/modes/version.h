#pragma once

#include <string_view>

namespace vastrel {

// Written at build time (cmake/write_version.cmake): the version the project declares,
// and `git describe` of the checkout the program was built from, empty outside one.
std::string_view project_version();
std::string_view source_description();

}  // namespace vastrel
