// PortAudio loads ALSA's PulseAudio plugins with dlopen; what they allocate and never free is
// reported against unloaded modules that no suppression can name. Leak checking is off for this
// executable only; every other test binary keeps it.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}
