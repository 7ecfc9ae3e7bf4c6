/*
 * Turns PNG and JPEG bytes in memory into 32-bit QImages, and scales an image's colours by its
 * alpha to make it premultiplied. A failed decode gives a null image, which applyAlphaSkin passes
 * on as null, so the two can be chained and checked once at the end.
 */
#include "app/qt/image_decode.h"

#include <jpeglib.h>
#include <png.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

namespace kqx {

QImage decodePng(const unsigned char* data, std::size_t size) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) return {};
  png.format = PNG_FORMAT_BGRA;  // the byte order of QImage::Format_ARGB32 words
  QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
  // The size comes from the image header, so the allocation may fail; png_image_free then releases
  // the state the begin call set up.
  if (image.isNull() ||
      !png_image_finish_read(&png, nullptr, image.bits(), image.bytesPerLine(), nullptr)) {
    png_image_free(&png);
    return {};
  }
  return image;
}

namespace {

// The manager stays the first member: libjpeg hands back a pointer to it, which jpegFailed casts
// to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, and its default ends the process; the jump lands in
// decodeRgb instead.
void jpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// Plain C state only between setjmp and a possible longjmp: nothing here has a destructor.
bool decodeRgb(const unsigned char* data, std::size_t size, unsigned char* rgb, int maxPixels,
               int& width, int& height) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = &jpegFailed;
  error.manager.emit_message = &jpegQuiet;
  // Set before the create call, which can fail too; info is zeroed, so destroying it then is
  // harmless.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  width = int(info.output_width);
  height = int(info.output_height);
  if (info.output_components != 3 || width * height > maxPixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    // Rows are packed without padding: at width 10, row 2 starts at byte 60. Reading a row
    // advances output_scanline, which ends the loop.
    JSAMPROW row = rgb + std::size_t(info.output_scanline) * std::size_t(width) * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

QImage decodeJpeg(const unsigned char* data, std::size_t size) {
  constexpr int kMaxPixels = 1 << 20;  // the panel's images are small
  // Allocated here, outside decodeRgb, so that a longjmp skips no destructor.
  std::vector<unsigned char> rgb(std::size_t(kMaxPixels) * 3);
  int width = 0, height = 0;
  if (!decodeRgb(data, size, rgb.data(), kMaxPixels, width, height)) return {};
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const unsigned char* p = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
    for (int x = 0; x < width; ++x, p += 3) line[x] = qRgb(p[0], p[1], p[2]);
  }
  return image;
}

QImage applyAlphaSkin(const QImage& source) {
  if (source.isNull() || source.depth() != 32) return {};
  std::array<float, 256> table;
  for (int i = 0; i < 256; ++i) table[std::size_t(i)] = float(i) / 255.0f;
  QImage image = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int a = qAlpha(px);
      if (a == 255) continue;
      const float t = table[std::size_t(a)];
      auto scaled = [t](int c) { return int(std::lrint(float(c) * t)); };
      // At alpha 128 a channel of 200 becomes 100 (200 * 128 / 255 = 100.4, rounded).
      line[x] = qRgba(scaled(qRed(px)), scaled(qGreen(px)), scaled(qBlue(px)), a);
    }
  }
  // The pixels are already multiplied, so only the format label changes; a conversion would scale
  // them a second time.
  image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  return image;
}

}  // namespace kqx
