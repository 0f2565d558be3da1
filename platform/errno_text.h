// Short lower-case texts for errno values, for error texts such as "mkdir /x: permission denied".
#pragma once

#include <string.h>
#include <cctype>
#include <string>

namespace platform {

/// The description of an errno value with its first letter lower-cased ("no such file or
/// directory"). Thread-safe, unlike strerror.
inline std::string errnoText(int error) {
    const char* description = strerrordesc_np(error);
    std::string text = description ? description : "errno " + std::to_string(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace platform
