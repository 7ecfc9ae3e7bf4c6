// The type finder for audio/x-kqx.
#pragma once

#include <gst/gst.h>

// Registers the type finder with the plug-in.
gboolean kqx_type_find_register(GstPlugin* plugin);
