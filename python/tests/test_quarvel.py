"""The Python module over the C interface: loading, rendering into arrays, bytes and numpy,
iteration, metadata, controls, subsongs, the probe and the exceptions."""

import array
import os
import unittest

import quarvel

SOURCE = os.environ.get("QUARVEL_TEST_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO = os.path.join(SOURCE, "examples", "quarvel-demo.mod")
CORPUS = os.environ.get("QUARVEL_TEST_CORPUS_DIR", "")
SONG = os.path.join(CORPUS, "pekka-kana-2", "intro.xm")
if not os.path.isfile(SONG):
    SONG = DEMO


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ModuleTest(unittest.TestCase):
    def test_file_and_bytes_load_the_same_song(self):
        a = quarvel.Module(SONG)
        b = quarvel.Module(read(SONG))
        self.assertGreater(a.duration, 1.0)
        self.assertEqual(a.duration, b.duration)
        self.assertEqual(a.metadata, b.metadata)
        self.assertEqual(set(a.metadata), {"type", "type_long", "container", "container_long", "tracker", "artist",
                                           "title", "date", "message", "message_raw", "warnings"})
        self.assertEqual(a.render(4096), b.render(4096))

    def test_iteration_renders_the_whole_song(self):
        m = quarvel.Module(DEMO)
        frames = sum(len(block) for block in m.blocks(frames=4096, rate=8000, channels=1))
        self.assertAlmostEqual(frames / 8000, m.duration, delta=0.2)
        self.assertEqual(len(m.render(1024)), 0)  # ended
        m.seek(0)
        block = next(iter(m))
        self.assertIsInstance(block, array.array)
        self.assertEqual((block.typecode, len(block)), ("f", 2048))

    def test_render_into_buffers_and_formats(self):
        m = quarvel.Module(SONG, ctls={"dither": 0})  # dithered integers differ from render to render
        ints = m.render(512, rate=44100, channels=4, sample_format="int16")
        self.assertEqual((ints.typecode, len(ints)), ("h", 2048))
        m.seek(0)
        out = array.array("h", bytes(2 * 2048))
        self.assertEqual(m.render(512, rate=44100, channels=4, sample_format="int16", out=out), 512)
        self.assertEqual(out, ints)
        m.seek(0)
        raw = bytearray(2 * 2048)
        self.assertEqual(m.render(512, rate=44100, channels=4, sample_format="int16", out=raw), 512)
        self.assertEqual(bytes(raw), ints.tobytes())
        m.seek(0)
        self.assertEqual(m.render_bytes(512, rate=44100, channels=4, sample_format="int16"), ints.tobytes())
        with self.assertRaises(quarvel.InvalidArgument):
            m.render(512, out=bytearray(10))

    def test_numpy_when_present(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("numpy is not installed")
        m = quarvel.Module(SONG)
        a = m.render_numpy(256)
        self.assertEqual((a.shape, a.dtype), ((256, 2), numpy.float32))
        m.seek(0)
        self.assertEqual(a.tobytes(), m.render(256).tobytes())

    def test_subsongs_controls_and_state(self):
        m = quarvel.Module(SONG, ctls={"play.tempo_factor": 2})
        self.assertEqual(m.get_control("play.tempo_factor"), "2")
        m.set_control("dither", 0)
        self.assertEqual(m.controls["dither"], "0")
        subsongs = m.subsongs
        self.assertGreaterEqual(len(subsongs), 1)
        m.choose_subsong(-1)
        self.assertAlmostEqual(sum(s.duration for s in subsongs), m.duration, places=6)
        self.assertGreater(m.channel_count, 0)
        self.assertGreater(m.order_count, 0)
        m.render(1000)
        self.assertGreater(m.position, 0)
        self.assertEqual(len(m.format_cell(0, 0, 0, 13)), 13)
        m.set_render_parameter(quarvel.STEREO_SEPARATION, 50)

    def test_errors_carry_the_library_messages(self):
        m = quarvel.Module(DEMO)
        cases = [
            (lambda: m.choose_subsong(5), quarvel.InvalidSubsong, "invalid subsong"),
            (lambda: m.seek_order_row(500, 0), quarvel.InvalidPosition, "invalid order or row"),
            (lambda: m.render(16, rate=0), quarvel.InvalidRenderFormat, "invalid sample rate"),
            (lambda: m.render(16, channels=3), quarvel.InvalidRenderFormat, "invalid channel count"),
            (lambda: m.set_render_parameter(9, 0), quarvel.InvalidRenderParameter, "unknown render param"),
            (lambda: m.set_control("play.pitch_factor", 9), quarvel.InvalidControl, "invalid pitch factor"),
            (lambda: m.set_control("nope", 1), quarvel.InvalidControl, "unknown ctl: nope := 1"),
            (lambda: m.get_control("nope"), quarvel.InvalidControl, "unknown ctl: nope := "),
            (lambda: quarvel.Module(b"not a module at all" * 10), quarvel.LoadError, "error loading file"),
            (lambda: quarvel.Module("/nonexistent.mod"), quarvel.LoadError, "cannot open file"),
        ]
        for call, kind, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)
                self.assertIsInstance(caught.exception, quarvel.Error)
        m.close()
        with self.assertRaises(ValueError):
            m.render(16)

    def test_log_callback(self):
        lines = []
        # An S3M whose reader remarks on something is not needed: the log must simply be callable.
        quarvel.Module(DEMO, log=lines.append)
        self.assertTrue(all(isinstance(line, str) for line in lines))


class FreeFunctionTest(unittest.TestCase):
    def test_probe(self):
        data = read(SONG)
        r = quarvel.probe(data[:quarvel.probe_size], len(data))
        self.assertTrue(r.supported)
        self.assertEqual(r.type, quarvel.Module(SONG).metadata["type"])
        self.assertEqual(quarvel.probe(b"plain text, not music" * 200).answer, quarvel.NOT_SUPPORTED)

    def test_library_information(self):
        info = quarvel.library_info()
        self.assertEqual(info["library_version"], quarvel.__version__)
        self.assertIn("mod", quarvel.supported_extensions())


if __name__ == "__main__":
    unittest.main()
