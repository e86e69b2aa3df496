// The exact JSON form read through the JSON library's value, for tests to compare with.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/host.hpp"

namespace ostrel::run {

// As readJsonMessage: the same tree, or an InputError with the same text and line.
host::Tree readJsonMessageByValue(std::string_view text, std::size_t maxElements);

}  // namespace ostrel::run
