// The six images of the panel, built into the program as their encoded files.
#pragma once

#include <cstddef>

namespace kqx::assets {

extern const unsigned char skin_png[];
extern const std::size_t skin_png_size;
extern const unsigned char close_png[];
extern const std::size_t close_png_size;
extern const unsigned char playing_jpg[];
extern const std::size_t playing_jpg_size;
extern const unsigned char open_jpg[];
extern const std::size_t open_jpg_size;
extern const unsigned char pause_jpg[];
extern const std::size_t pause_jpg_size;
extern const unsigned char stop_jpg[];
extern const std::size_t stop_jpg_size;

}  // namespace kqx::assets
