/*
 * Closes the event buffer in the byte write() keeps free.
 */
#include "player/event_writer.h"

namespace kqx {

void EventWriter::finish() {
  bytes_[size_++] = kEventEnd;
  if (sink_ != nullptr) sink_(context_, bytes_.data(), size_);
}

}  // namespace kqx
