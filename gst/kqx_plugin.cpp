// The plug-in "kqx": the kqxdec element and the audio/x-kqx type finder.
#include <gst/gst.h>

#include "gst/kqx_dec.h"
#include "gst/kqx_type_find.h"

namespace {

gboolean pluginInit(GstPlugin* plugin) {
  // Primary: playbin and decodebin take it for audio/x-kqx without being told.
  return gst_element_register(plugin, "kqxdec", GST_RANK_PRIMARY, GST_TYPE_KQX_DEC) &&
         kqx_type_find_register(plugin);
}

}  // namespace

// The package name GST_PLUGIN_DEFINE records for the plug-in.
#define PACKAGE "kqxplay"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kqx,
                  "Plays .kqx song modules through libkqx", pluginInit, KQX_GST_VERSION,
                  "Proprietary", "kqxplay", "kqxplay")
