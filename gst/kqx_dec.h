// kqxdec: a whole .kqx module in, 44100 Hz stereo audio out (F32LE or S16LE), with seeking.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KQX_DEC (gst_kqx_dec_get_type())
GType gst_kqx_dec_get_type(void);

// The most a module may weigh before the element gives up collecting it (the "max-size"
// property's default). Modules are small; this only stops an endless or huge stream.
inline constexpr guint64 kKqxDecDefaultMaxSize = guint64(32) << 20;

G_END_DECLS
