"""Plays .kqx song modules into numpy arrays through libkqx (ctypes, no compiled extension).

    import kqx
    with kqx.load("song.kqx") as song:
        frames = song.render()          # int16, shape (n, 2), to the end of the song

The library is found at the path given to load(library=...), else $KQX_LIBRARY, else next to
this package, else by its soname libkqx.so.1 through the system's loader.
"""

import ctypes
import json
import math
import operator
import os

import numpy

__all__ = ["Error", "Song", "load", "version"]

_SONAME = "libkqx.so.1"
_CHANNELS = 16
_CHUNK_FRAMES = 1 << 16  # frames per call when rendering to the end

_default = None
_opened = {}


class Error(Exception):
    """A refusal of libkqx: .code is its negative KQX_ERROR_ code, str() its message."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def _declare(lib):
    song_p = ctypes.c_void_p
    i32, i64, f32p = ctypes.c_int32, ctypes.c_int64, ctypes.POINTER(ctypes.c_float)
    int_p = ctypes.POINTER(ctypes.c_int)
    signatures = {
        "kqx_version": (ctypes.c_char_p, []),
        "kqx_error_message": (ctypes.c_char_p, []),
        "kqx_load_memory": (song_p, [ctypes.c_void_p, ctypes.c_size_t, int_p]),
        "kqx_load_file": (song_p, [ctypes.c_char_p, int_p]),
        "kqx_free": (None, [song_p]),
        "kqx_length_ms": (i32, [song_p]),
        "kqx_info_json": (ctypes.c_char_p, [song_p]),
        "kqx_set_sample_rate": (ctypes.c_int, [song_p, i32]),
        "kqx_sample_rate": (i32, [song_p]),
        "kqx_render_f32": (i64, [song_p, f32p, i64]),
        "kqx_render_s16": (i64, [song_p, ctypes.POINTER(ctypes.c_int16), i64]),
        "kqx_ended": (ctypes.c_int, [song_p]),
        "kqx_seek_ms": (ctypes.c_int, [song_p, i32]),
        "kqx_position_ms": (i32, [song_p]),
        "kqx_set_volume": (ctypes.c_int, [song_p, ctypes.c_float]),
        "kqx_set_muted_channels": (ctypes.c_int, [song_p, ctypes.c_uint32]),
        "kqx_muted_channels": (i32, [song_p]),
        "kqx_set_seed": (ctypes.c_int, [song_p, ctypes.c_uint64]),
        "kqx_set_repeat": (ctypes.c_int, [song_p, i32]),
        "kqx_set_tail_ms": (ctypes.c_int, [song_p, i32]),
        "kqx_master_level": (ctypes.c_int, [song_p, f32p, f32p]),
        "kqx_channel_level": (ctypes.c_int, [song_p, ctypes.c_int, f32p, f32p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _library(path=None):
    """The library at `path`, or the default one: $KQX_LIBRARY, a copy next to this package,
    then libkqx.so.1 through the system's loader. Each is opened and declared once."""
    global _default
    if path is None:
        if _default is None:
            beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)
            # A $KQX_LIBRARY that fails to open is an error, not a reason to take another copy.
            where = os.environ.get("KQX_LIBRARY") or (beside if os.path.exists(beside) else _SONAME)
            _default = _library(where)
        return _default
    path = os.fspath(path)
    if path not in _opened:
        _opened[path] = _declare(ctypes.CDLL(path))
    return _opened[path]


def _int32(value, what):
    value = operator.index(value)
    if not -(1 << 31) <= value < 1 << 31:
        raise ValueError(f"{what} {value} is out of range")
    return value


def version(library=None):
    """The library's version string, "MAJOR.MINOR.PATCH"."""
    return _library(library).kqx_version().decode()


def _check(lib, result):
    if result < 0:
        raise Error(int(result), lib.kqx_error_message().decode(errors="replace"))
    return result


def load(source, *, library=None):
    """Loads a song from bytes, bytearray or memoryview (copied), or from a str or os.PathLike
    path. Raises kqx.Error when the library refuses it."""
    lib = _library(library)
    error = ctypes.c_int(0)
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)  # contiguous; the library copies it again
        handle = lib.kqx_load_memory(data, len(data), ctypes.byref(error))
    else:
        handle = lib.kqx_load_file(os.fsencode(source), ctypes.byref(error))
    if not handle:
        raise Error(error.value, lib.kqx_error_message().decode(errors="replace"))
    return Song(lib, handle)


class Song:
    """A loaded song; made by kqx.load(). Use it from one thread at a time."""

    def __init__(self, lib, handle):
        self._lib = lib
        self._handle = handle
        self._endless = False  # set_repeat(0): render() without a length would never return

    def _song(self):
        if not self._handle:
            raise ValueError("song is closed")
        return self._handle

    def close(self):
        """Frees the song; later calls raise ValueError. Closing twice is allowed."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.kqx_free(handle)

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def info(self):
        """What the song holds, as `kqx info --json` prints it, parsed."""
        return json.loads(self._lib.kqx_info_json(self._song()).decode())

    @property
    def length_ms(self):
        """The song's length in ms, up to its last event (the tail is not counted)."""
        return self._lib.kqx_length_ms(self._song())

    @property
    def sample_rate(self):
        """The rate of the rendered frames, 8000 to 384000 Hz (44100 renders unresampled)."""
        return self._lib.kqx_sample_rate(self._song())

    @sample_rate.setter
    def sample_rate(self, hz):
        _check(self._lib, self._lib.kqx_set_sample_rate(self._song(), _int32(hz, "rate")))

    @property
    def position_ms(self):
        """Where the rendered frames have reached in the current pass, in ms."""
        return self._lib.kqx_position_ms(self._song())

    @property
    def ended(self):
        """True once every frame, tail included, has been rendered."""
        return bool(self._lib.kqx_ended(self._song()))

    def render(self, seconds=None, *, frames=None, dtype=numpy.int16):
        """Renders the next frames as a numpy array of shape (n, 2), left then right: `frames`
        frames, or `seconds` rounded to the nearest frame at the song's rate, or with neither
        everything up to the end. Fewer come back when the song ends. dtype is numpy.int16 (the
        output stage's conversion) or numpy.float32 (full scale 1.0)."""
        dtype = numpy.dtype(dtype)
        if dtype == numpy.int16:
            function, ctype = self._lib.kqx_render_s16, ctypes.c_int16
        elif dtype == numpy.float32:
            function, ctype = self._lib.kqx_render_f32, ctypes.c_float
        else:
            raise ValueError("dtype must be numpy.int16 or numpy.float32")
        if seconds is not None and frames is not None:
            raise ValueError("give seconds or frames, not both")
        if seconds is not None:
            if not seconds >= 0:
                raise ValueError("seconds must be 0 or more")
            frames = math.floor(seconds * self.sample_rate + 0.5)
        song = self._song()

        def into(out, count):
            pointer = out.ctypes.data_as(ctypes.POINTER(ctype))
            return _check(self._lib, function(song, pointer, count))

        if frames is not None:
            frames = operator.index(frames)
            if frames < 0:
                raise ValueError("frames must be 0 or more")
            out = numpy.empty((frames, 2), dtype)
            return out[: into(out, frames)]
        if self._endless:
            raise ValueError("an endless repeat has no end to render to; give seconds or frames")
        chunks = []
        while True:
            out = numpy.empty((_CHUNK_FRAMES, 2), dtype)
            written = into(out, _CHUNK_FRAMES)
            chunks.append(out[:written])
            if written < _CHUNK_FRAMES:
                return numpy.concatenate(chunks)

    def seek(self, ms):
        """Plays from `ms` on the next render, with the earlier events chased."""
        _check(self._lib, self._lib.kqx_seek_ms(self._song(), _int32(ms, "position")))

    def mute(self, channels):
        """Mutes the given channels and unmutes the others: an iterable of channel numbers 0..15
        (as in the library; `kqx --mute` counts 1..16), or an int mask whose bit c is channel c."""
        try:
            mask = operator.index(channels)
        except TypeError:
            mask = 0
            for channel in channels:
                if not 0 <= operator.index(channel) < _CHANNELS:
                    raise ValueError(f"channel {channel} is not 0..15")
                mask |= 1 << channel
        if not 0 <= mask < 1 << _CHANNELS:
            raise ValueError("mute mask has bits above channel 15")
        _check(self._lib, self._lib.kqx_set_muted_channels(self._song(), mask))

    @property
    def muted(self):
        """The muted channels as a mask, bit c for channel c."""
        return self._lib.kqx_muted_channels(self._song())

    def set_volume(self, gain):
        """A gain from 0 to 1000 on the output, from the next frame."""
        _check(self._lib, self._lib.kqx_set_volume(self._song(), gain))

    def set_seed(self, seed):
        """The sample-and-hold seed; it takes effect at the next seek."""
        _check(self._lib, self._lib.kqx_set_seed(self._song(), seed))

    def set_repeat(self, count):
        """Passes to play, 1 to 10000, each from the start; 0 repeats without end."""
        _check(self._lib, self._lib.kqx_set_repeat(self._song(), _int32(count, "repeat count")))
        self._endless = count == 0

    def set_tail_ms(self, ms):
        """The tail after the last pass: -1 until 500 ms of silence (at most 30 s), else ms."""
        _check(self._lib, self._lib.kqx_set_tail_ms(self._song(), _int32(ms, "tail")))

    def levels(self):
        """The master peak meter as (left, right); 1.0 is full scale."""
        left, right = ctypes.c_float(), ctypes.c_float()
        self._meter(self._lib.kqx_master_level, left, right)
        return left.value, right.value

    def channel_levels(self):
        """The 16 channels' peak meters as a float32 array of shape (16, 2)."""
        levels = numpy.empty((_CHANNELS, 2), numpy.float32)
        left, right = ctypes.c_float(), ctypes.c_float()
        for channel in range(_CHANNELS):
            self._meter(self._lib.kqx_channel_level, left, right, channel)
            levels[channel] = left.value, right.value
        return levels

    def _meter(self, function, left, right, *channel):
        song = self._song()
        _check(self._lib, function(song, *channel, ctypes.byref(left), ctypes.byref(right)))
