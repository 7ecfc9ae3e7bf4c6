"""The Python module against the `kqx` tool: the same song, settings and bytes.

Run with KQX_LIBRARY (libkqx.so.1), KQX_TEST_KQX (the kqx program) and KQX_TEST_SONG (the demo
song) set; a missing one fails the run. The module is imported from bindings/python.
"""

import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

import numpy

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bindings" / "python"))
import kqx  # noqa: E402

RATE = 44100


def setting(name):
    value = os.environ.get(name)
    if not value or not os.path.exists(value):
        raise AssertionError(f"{name} must name an existing file (got {value!r})")
    return value


def digest(samples):
    # The tool writes little-endian samples; compare the same byte order on any machine.
    return hashlib.sha256(samples.astype(samples.dtype.newbyteorder("<")).tobytes()).hexdigest()


class KqxModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        setting("KQX_LIBRARY")
        cls.tool = setting("KQX_TEST_KQX")
        cls.song_path = setting("KQX_TEST_SONG")
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_tool(self, *args):
        return subprocess.run([self.tool, *args], capture_output=True, text=True, timeout=300)

    def tool_render(self, *options, fmt="s16"):
        """The tool's raw samples for the demo song with `options`, as bytes."""
        out = os.path.join(self.tmp.name, "out.raw")
        done = self.run_tool("render", self.song_path, "-o", out, "--format", fmt, "--force",
                             *options)
        self.assertEqual(done.returncode, 0, done.stderr)
        return hashlib.sha256(pathlib.Path(out).read_bytes()).hexdigest()

    def test_info_equals_tool_json(self):
        done = self.run_tool("info", self.song_path, "--json")
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = json.loads(done.stdout)
        with kqx.load(self.song_path) as song:
            self.assertEqual(song.info(), expected)
            self.assertEqual(song.length_ms, expected["lengthMs"])
        # From memory the same song says the same.
        with kqx.load(memoryview(pathlib.Path(self.song_path).read_bytes())) as song:
            self.assertEqual(song.info(), expected)

    def test_whole_render_equals_tool(self):
        for dtype, fmt in ((numpy.int16, "s16"), (numpy.float32, "f32")):
            with self.subTest(fmt=fmt), kqx.load(self.song_path) as song:
                samples = song.render(dtype=dtype)
                self.assertEqual(samples.dtype, dtype)
                self.assertTrue(song.ended)
                self.assertGreater(len(samples), song.length_ms * RATE // 1000)
                self.assertEqual(digest(samples), self.tool_render(fmt=fmt))

    def test_settings_equal_tool_options(self):
        # (what the song is told, the tool's options, frames to render or None for all of it)
        cases = [
            ("mute", lambda s: s.mute([0, 3, 9]), ["--mute", "1,4,10"], None),
            ("mute mask, tail", lambda s: (s.mute(0b1000000110), s.set_tail_ms(1500)),
             ["--mute", "2,3,10", "--tail", "1500"], None),
            ("rate", lambda s: setattr(s, "sample_rate", 48000), ["--rate", "48000"], None),
            ("repeat, volume, seed",
             lambda s: (s.set_repeat(2), s.set_volume(0.5), s.set_seed(7), s.seek(0)),
             ["--repeat", "2", "--volume", "0.5", "--seed", "7", "--duration", "60000"],
             60000 * 441 // 10),
        ]
        with kqx.load(self.song_path) as song:
            plain = digest(song.render(frames=20 * RATE))
        for name, configure, options, frames in cases:
            with self.subTest(name), kqx.load(self.song_path) as song:
                configure(song)
                samples = song.render(frames=frames)
                if frames is not None:
                    self.assertEqual(len(samples), frames)
                self.assertEqual(digest(samples), self.tool_render(*options))
                # The setting did something.
                self.assertNotEqual(digest(samples[: 20 * RATE]), plain)

    def test_seek_equals_tool_from(self):
        with kqx.load(self.song_path) as song:
            for from_ms in (12345, 40000, 0):
                with self.subTest(from_ms=from_ms):
                    song.render(frames=1000)  # the seek must not depend on where the song was
                    song.seek(from_ms)
                    samples = song.render(2.5)
                    self.assertEqual(len(samples), 110250)
                    options = ["--from", str(from_ms), "--duration", "2500"]
                    self.assertEqual(digest(samples), self.tool_render(*options))

    def test_render_returns_the_frames_asked(self):
        with kqx.load(self.song_path) as song:
            whole = song.render(frames=5 * RATE)
            self.assertEqual(song.position_ms, 5000)
            song.seek(0)
            # Odd sizes, rounding both ways, zero: pieces that add up to the same samples.
            asked = [(0.5, 22050), (1 / 3, 14700), (0.0000113, 0), (0.0000114, 1), (None, 7),
                     (0, 0)]
            pieces = []
            for seconds, frames in asked:
                piece = song.render(seconds) if seconds is not None else song.render(frames=frames)
                self.assertEqual(piece.shape, (frames, 2))
                pieces.append(piece)
            got = numpy.concatenate(pieces)
            numpy.testing.assert_array_equal(got, whole[: len(got)])

            song.sample_rate = 48000
            song.seek(0)
            self.assertEqual(len(song.render(0.75)), 36000)

            # Near the end the song gives what is left, then nothing.
            song.seek(song.length_ms)
            rest = song.render(60)
            self.assertLess(len(rest), 60 * 48000)
            self.assertTrue(song.ended)
            self.assertEqual(song.render(1).shape, (0, 2))

    def test_bad_input_raises_error_with_the_tools_reason(self):
        data = pathlib.Path(self.song_path).read_bytes()
        files = {"truncated": data[: len(data) // 2], "text": b"just some text\n"}
        for name, content in files.items():
            pathlib.Path(self.tmp.name, name).write_bytes(content)
        cases = [  # (name, what to load, path for the tool or None, expected code)
            ("truncated", data[: len(data) // 2], None, -3),
            ("truncated file", os.path.join(self.tmp.name, "truncated"), True, -3),
            ("text file", pathlib.Path(self.tmp.name, "text"), True, -3),
            ("missing path", os.path.join(self.tmp.name, "missing.kqx"), True, -2),
            ("directory", self.tmp.name, True, -2),
            ("empty bytes", b"", None, -2),
        ]
        for name, source, by_tool, code in cases:
            with self.subTest(name):
                with self.assertRaises(kqx.Error) as caught:
                    kqx.load(source)
                self.assertEqual(caught.exception.code, code)
                message = str(caught.exception)
                self.assertTrue(message)
                if by_tool:
                    done = self.run_tool("info", os.fspath(source))
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stderr, f"kqx: {os.fspath(source)}: {message}\n")

    def test_refusals_and_closing(self):
        with kqx.load(self.song_path) as song:
            for call, refused in [(lambda: setattr(song, "sample_rate", 7999), kqx.Error),
                                  (lambda: song.set_repeat(10001), kqx.Error),
                                  (lambda: song.set_volume(-1), kqx.Error),
                                  (lambda: song.mute([16]), ValueError),
                                  (lambda: song.seek(1 << 31), ValueError)]:
                with self.assertRaises(refused):
                    call()
            song.set_repeat(0)
            with self.assertRaises(ValueError):
                song.render()  # endless: there is no end to render to
            self.assertEqual(song.channel_levels().shape, (16, 2))
        with self.assertRaises(ValueError):
            song.render(1)
        song.close()  # twice is fine


if __name__ == "__main__":
    unittest.main()
