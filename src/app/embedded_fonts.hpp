#pragma once

#include <cstddef>

// Font files built into the program (the bytes are generated at build time from the
// system's font packages).
namespace quarn::app::fonts {

extern const unsigned char inter[];
extern const std::size_t inter_size;
extern const unsigned char inter_medium[];
extern const std::size_t inter_medium_size;
extern const unsigned char noto_arabic[];
extern const std::size_t noto_arabic_size;
extern const unsigned char noto_hebrew[];
extern const std::size_t noto_hebrew_size;
extern const unsigned char dejavu_mono[];
extern const std::size_t dejavu_mono_size;

}  // namespace quarn::app::fonts
