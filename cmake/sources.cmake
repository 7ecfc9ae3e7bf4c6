# The sources of each engine library, in one place for the main build and the fuzz build. Paths
# are relative to the repository root.

# The floor every unit stands on: numeric helpers, format constants, the SIMD path and its lanes.
set(kqx_dsp_sources
  dsp/pow.cpp
  dsp/rate_constants.cpp
  dsp/sincos.cpp
  dsp/simd_path.cpp)

# The routines that run chains side by side in SIMD lanes; the main build compiles them a second
# time for AVX2.
set(kqx_lane_sources
  synth/oscillator_lanes.cpp
  synth/effects/voice_filter_lanes.cpp
  synth/effects/dc_lanes.cpp
  synth/voice_lanes.cpp
  synth/effects/level_meter_lanes.cpp)

set(kqx_synth_sources
  synth/synth.cpp
  synth/event_intake.cpp
  synth/block_render.cpp
  synth/patch.cpp
  synth/voice.cpp
  synth/oscillator.cpp
  synth/envelope_lfo.cpp
  synth/seed_counter.cpp
  synth/effects/voice_filter.cpp
  synth/effects/voice_filter_batch.cpp
  synth/effects/distortion.cpp
  synth/effects/dc_filter.cpp
  synth/effects/bass_boost.cpp
  synth/effects/mod_delay.cpp
  synth/effects/compressor.cpp
  synth/effects/reverb.cpp
  synth/effects/channel_strip.cpp
  synth/effects/global_effects.cpp
  synth/effects/master_cut.cpp
  synth/effects/level_meter.cpp
  speech/speech_synth.cpp
  speech/phoneme_tables.cpp
  ${kqx_lane_sources})

set(kqx_player_sources
  player/module.cpp
  player/module_writer.cpp
  player/event_writer.cpp
  player/file_reader.cpp
  player/player.cpp)

# A whole song offline: the output conversion, the render stream, the summary, the bank.
set(kqx_song_sources
  song/convert_block.cpp
  song/offline_output.cpp
  song/read_input.cpp
  song/render_stream.cpp
  song/bank.cpp
  song/instrument_names.cpp
  song/song_summary.cpp
  song/song_renderer.cpp)

# Other sample rates through libsoxr (left out where the output runs at 44100 Hz only).
set(kqx_resampler_sources
  song/resampler.cpp)
