#include "synth/effects/compressor.h"

#include <cstring>

namespace kqx {

void Compressor::init() {
  std::memset(this, 0, sizeof *this);
  mode = 2;
}

void Compressor::set(const float* /*p*/) {}

void Compressor::render(float* /*frames*/, int /*n*/, float* /*scratch*/) {}

}  // namespace kqx
