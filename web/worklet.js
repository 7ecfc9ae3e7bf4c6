// The synthesizer on the audio thread: an AudioWorkletProcessor that owns the song and renders
// each quantum through the C library built for WebAssembly. The page posts the wasm bytes (the
// worklet scope cannot fetch) and then commands; the processor answers with the song's length,
// refusals and, a few times a second, the position and the meters.
import createKqx from './kqx.js';

const kMaxFrames = 128;          // a render quantum; larger ones are rendered in pieces
const kStateEvery = 0.05;        // seconds between state messages

class KqxProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.kqx = null;
    this.song = 0;
    this.playing = false;
    this.volume = 1;
    this.muted = 0;
    this.sinceState = 0;
    this.port.onmessage = (event) => this.command(event.data);
    // locateFile keeps the loader from building a URL, which the worklet scope lacks; with the
    // bytes given it never fetches. The chain reports an error thrown at once like a later one.
    Promise.resolve()
      .then(() => createKqx({ wasmBinary: options.processorOptions.wasm, locateFile: (p) => p }))
      .then((kqx) => {
        this.kqx = kqx;
        this.buffer = kqx._malloc(kMaxFrames * 2 * 4);
        this.levels = kqx._malloc(2 * 4);
        this.port.postMessage({ type: 'ready', version: kqx.UTF8ToString(kqx._kqx_version()) });
      })
      .catch((error) => this.port.postMessage({ type: 'failed', message: String(error) }));
  }

  command(message) {
    const kqx = this.kqx;
    if (!kqx) return;
    switch (message.type) {
      case 'load': return this.load(message.bytes);
      case 'play':
        if (this.song) {
          if (kqx._kqx_ended(this.song)) kqx._kqx_seek_ms(this.song, 0);
          this.playing = true;
        }
        break;
      case 'pause': this.playing = false; break;
      case 'stop':
        this.playing = false;
        if (this.song) kqx._kqx_seek_ms(this.song, 0);
        break;
      case 'seek':
        if (this.song) kqx._kqx_seek_ms(this.song, Math.max(0, Math.round(message.ms)));
        break;
      case 'volume':
        this.volume = message.gain;
        if (this.song) kqx._kqx_set_volume(this.song, this.volume);
        break;
      case 'mute':
        this.muted = message.mask >>> 0;
        if (this.song) kqx._kqx_set_muted_channels(this.song, this.muted);
        break;
    }
    this.postState();
  }

  load(bytes) {
    const kqx = this.kqx;
    const data = new Uint8Array(bytes);
    const input = kqx._malloc(Math.max(1, data.length));
    kqx.HEAPU8.set(data, input);
    const song = kqx._kqx_load_memory(input, data.length, 0);
    kqx._free(input);
    if (!song) {
      this.port.postMessage({ type: 'error', message: kqx.UTF8ToString(kqx._kqx_error_message()) });
      return;
    }
    if (this.song) kqx._kqx_free(this.song);
    this.song = song;
    this.playing = false;
    kqx._kqx_set_volume(song, this.volume);
    kqx._kqx_set_muted_channels(song, this.muted);
    this.port.postMessage({ type: 'loaded', lengthMs: kqx._kqx_length_ms(song) });
  }

  postState() {
    const kqx = this.kqx;
    if (!this.song) return;
    const f32 = kqx.HEAPF32;
    const at = this.levels >> 2;
    const levels = new Float32Array(18);
    kqx._kqx_master_level(this.song, this.levels, this.levels + 4);
    levels[16] = f32[at];
    levels[17] = f32[at + 1];
    for (let c = 0; c < 16; ++c) {
      kqx._kqx_channel_level(this.song, c, this.levels, this.levels + 4);
      levels[c] = f32[at] + f32[at + 1];
    }
    this.port.postMessage({
      type: 'state', positionMs: kqx._kqx_position_ms(this.song), playing: this.playing,
      ended: kqx._kqx_ended(this.song) === 1, muted: this.muted, levels,
    });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.playing || !this.song || out.length < 2) return true;
    const kqx = this.kqx;
    const left = out[0];
    const right = out[1];
    let done = 0;
    while (done < left.length) {
      const want = Math.min(kMaxFrames, left.length - done);
      const got = Number(kqx._kqx_render_f32(this.song, this.buffer, BigInt(want)));
      // The heap may have grown (and moved) during the render: take the view afterwards.
      const samples = kqx.HEAPF32.subarray(this.buffer >> 2, (this.buffer >> 2) + 2 * got);
      for (let i = 0; i < got; ++i) {
        left[done + i] = samples[2 * i];
        right[done + i] = samples[2 * i + 1];
      }
      done += got;
      if (got < want) {
        this.playing = false;
        this.port.postMessage({ type: 'ended' });
        break;
      }
    }
    this.sinceState += left.length / sampleRate;
    if (this.sinceState >= kStateEvery || !this.playing) {
      this.sinceState = 0;
      this.postState();
    }
    return true;
  }
}

registerProcessor('kqx-player', KqxProcessor);
