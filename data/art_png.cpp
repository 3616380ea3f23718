/*
 * Turns Img pixels into PNG files and back through libpng's simplified API. Both directions use
 * 8-bit RGBA, four bytes per pixel in row order, so what is saved loads again with the same
 * values. Both functions report failure by returning false.
 */
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "art.h"

namespace tharvik_data {

bool save_png(const Img& img, const std::string& path) {
  std::vector<unsigned char> buf(static_cast<size_t>(img.w) * img.h * 4);
  for (size_t i = 0; i < img.px.size(); ++i) {
    buf[i * 4 + 0] = static_cast<unsigned char>(img.px[i].r);
    buf[i * 4 + 1] = static_cast<unsigned char>(img.px[i].g);
    buf[i * 4 + 2] = static_cast<unsigned char>(img.px[i].b);
    buf[i * 4 + 3] = static_cast<unsigned char>(img.px[i].a);
  }
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = static_cast<png_uint_32>(img.w);
  pi.height = static_cast<png_uint_32>(img.h);
  pi.format = PNG_FORMAT_RGBA;
  // Written beside the target and renamed, so a reader never sees half a picture.
  std::string tmp = path + ".tmp";
  if (!png_image_write_to_file(&pi, tmp.c_str(), 0, buf.data(), 0, nullptr)) {
    std::fprintf(stderr, "[GEN ART] cannot write %s: %s\n", path.c_str(), pi.message);
    return false;
  }
  // The error_code overload makes a failed rename return false instead of throwing.
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

bool load_png(const std::string& path, Img& img) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return false;
  pi.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on pi.format, so the format must be set first.
  std::vector<unsigned char> buf(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, buf.data(), 0, nullptr)) return false;
  // Assigned only after a complete read, so a failed load leaves the caller's picture untouched.
  img = Img(static_cast<int>(pi.width), static_cast<int>(pi.height));
  for (size_t i = 0; i < img.px.size(); ++i)
    img.px[i] = C{buf[i * 4], buf[i * 4 + 1], buf[i * 4 + 2], buf[i * 4 + 3]};
  return true;
}

}  // namespace tharvik_data
