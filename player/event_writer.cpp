#include "player/event_writer.h"

namespace kqx {

void EventWriter::finish() {
  bytes_[size_++] = kEventEnd;
  if (sink_ != nullptr) sink_(context_, bytes_.data(), size_);
}

void EventWriter::write(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                        int dataCount) {
  std::size_t needed = std::size_t(status != lastStatus_) + std::size_t(dataCount);
  if (size_ + needed + 1 > bytes_.size()) {
    finish();
    begin();
    needed = 1 + std::size_t(dataCount);
  }
  if (status != lastStatus_) {
    bytes_[size_++] = status;
    lastStatus_ = status;
  }
  bytes_[size_++] = data1;
  if (dataCount == 2) bytes_[size_++] = data2;
}

}  // namespace kqx
