#include "gst/kqx_type_find.h"

#include <kqx/kqx.h>

// A module has no magic number, so the rule is:
// - the type finder is registered for the .kqx extension, which makes GStreamer try it first on
//   files of that name (its function is never told the name itself);
// - it looks only at streams whose length is known and at most kMaxTypeFindSize, whose header
//   holds a positive time division and a non-negative last tick and tempo change count;
// - the whole stream must then load through libkqx, whose reader checks every count, size and
//   offset against the data (the same check that refuses a file in `kqx info`);
// - a stream that passes is suggested as LIKELY, not MAXIMUM: any format with a magic number of
//   its own claims MAXIMUM and wins, so a .kqx type is never forced onto another format's file.
// The rank is MARGINAL so that on files of other names it runs after every other type finder.

namespace {

constexpr guint64 kMaxTypeFindSize = guint64(4) << 20;

gint32 readLe32(const guint8* p) {
  return gint32(guint32(p[0]) | guint32(p[1]) << 8 | guint32(p[2]) << 16 | guint32(p[3]) << 24);
}

void findKqx(GstTypeFind* find, gpointer) {
  const guint64 length = gst_type_find_get_length(find);
  if (length < 12 || length > kMaxTypeFindSize) return;
  const guint8* header = gst_type_find_peek(find, 0, 12);
  if (header == nullptr) return;
  if (readLe32(header) <= 0 || readLe32(header + 4) < 0 || readLe32(header + 8) < 0) return;
  const guint8* data = gst_type_find_peek(find, 0, guint(length));
  if (data == nullptr) return;
  kqx_song* song = kqx_load_memory(data, size_t(length), nullptr);
  if (song == nullptr) return;
  kqx_free(song);
  gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_LIKELY, "audio/x-kqx");
}

}  // namespace

gboolean kqx_type_find_register(GstPlugin* plugin) {
  return gst_type_find_register(plugin, "audio/x-kqx", GST_RANK_MARGINAL, findKqx, "kqx", nullptr,
                                nullptr, nullptr);
}
