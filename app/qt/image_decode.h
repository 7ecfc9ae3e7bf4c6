// Decoding of the embedded images with libpng and libjpeg into Qt images: PNGs keep their alpha
// (ARGB32, not premultiplied), JPEGs become opaque RGB32. A file that does not decode gives a
// null image.
#pragma once

#include <QImage>
#include <cstddef>

namespace kqx {

QImage decodePng(const unsigned char* data, std::size_t size);
QImage decodeJpeg(const unsigned char* data, std::size_t size);

// Premultiplies the colour of every pixel whose alpha is below 255 by alpha / 255 (a table of
// 256 floats, rounded to nearest, halves to even); opaque pixels stay as they are. Returns the
// image in premultiplied format, or a null image when `image` is null or not 32 bits deep.
QImage applyAlphaSkin(const QImage& image);

}  // namespace kqx
