// PNG encoding of a plain RGBA picture.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace vpn::platform {

// Creates or empties `path` (permission bits 0666 before the umask) and
// writes the picture, rows top down, 4 bytes a pixel in the order red,
// green, blue, alpha.
Status writePNG(const std::string& path, const std::uint8_t* rgba, int width, int height);

}  // namespace vpn::platform
