"""Self-test of the playback simulator's recording content: --repeat passes of the vectors, each
starting on the second after the previous pass ends; 0 still makes one pass."""
import unittest

from sim import qxsp_playback


class _Source:
    # Three video frames over two recorded seconds and one audio frame.
    items = [(0, 0, True, b"k"), (500, 1, False, b"a"), (960, 0, False, b"p"), (1200, 0, False, b"q")]


class _Dev:
    def __init__(self, repeat):
        self.cfg = {"repeat": repeat}

    def media_source(self):
        return _Source()


class ContentTest(unittest.TestCase):
    def test_passes_follow_each_other(self):
        items = qxsp_playback.content(_Dev(3))
        self.assertEqual(12, len(items))
        self.assertEqual([0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5], [it[0] for it in items])
        self.assertEqual(items[0][1:], items[4][1:])
        self.assertEqual(6, qxsp_playback.seconds(items))

    def test_zero_is_one_pass(self):
        self.assertEqual(4, len(qxsp_playback.content(_Dev(0))))


if __name__ == "__main__":
    unittest.main()
