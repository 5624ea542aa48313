/*
 * Encodes an 8-bit RGBA picture with libpng through a stdio stream over a freshly opened
 * descriptor; libpng errors longjmp back into encode, which finds the message in the PngFailure
 * passed as libpng's error pointer.
 */
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "platform/png.h"
#include "platform/syserror_posix.h"

namespace vpn::platform {
namespace {

struct PngFailure {
    std::string text;
};

// Never returns: the jump lands at the setjmp in encode.
void onPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->text = std::string("png: ") + message;
    std::longjmp(png_jmpbuf(png), 1);
}

// Warnings are dropped so libpng prints nothing.
void onPngWarning(png_structp, png_const_charp) {}

// Kept apart from any C++ object with a destructor, since the error path
// leaves through longjmp.
bool encode(FILE* f, const std::uint8_t* rgba, int width, int height, PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
    if (png == nullptr) {
        failure.text = "png: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when onPngError jumps here, so a failed info struct and any later
    // libpng error share this clean-up; only the former leaves failure.text empty.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (failure.text.empty()) failure.text = "png: out of memory";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // The size_t cast keeps the offset from overflowing int; row 2 of a 100-pixel-wide picture
        // starts at byte 2*100*4 = 800.
        png_write_row(png, rgba + static_cast<std::size_t>(y) * width * 4);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Status writePNG(const std::string& path, const std::uint8_t* rgba, int width, int height) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return systemError("open", path, errno);
    FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        return systemError("open", path, err);
    }
    PngFailure failure;
    const bool encoded = encode(f, rgba, width, height, failure);
    // Flushing before fclose and saving errno at once keeps a late write error reportable; an
    // encoding error still takes precedence below.
    const bool flushed = std::fflush(f) == 0;
    const int flushErr = errno;
    std::fclose(f);
    if (!encoded) return Error(failure.text);
    if (!flushed) return systemError("write", path, flushErr);
    return {};
}

}  // namespace vpn::platform
