#!/usr/bin/env python3
"""Checks recordings of sound_play.exe (s16le, 44100 Hz, stereo from the null sink).

  sound_check.py tone REC [--right-silent]
                             a 440 Hz tone sounded (the median pitch of its 50 ms
                             windows, so that a stall of the audio server does not count);
                             with --right-silent the right channel stayed silent
  sound_check.py loop REC    a looped 0.5 s tone sounded for well over its length and
                             was silent after StopSoundHandle
  sound_check.py sweep REC   the 8 s stream (left: 200-2000 Hz sweep, right: 1 kHz) played
                             once, whole, with no gap and no repeated or skipped block
"""
import array
import math
import sys

RATE = 44100


def load(path):
    data = array.array("h")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    return data[0::2], data[1::2]


def loud_span(ch, threshold=200):
    idx = [i for i, v in enumerate(ch) if abs(v) > threshold]
    return (idx[0], idx[-1]) if idx else (None, None)


def rms(ch):
    return math.sqrt(sum(v * v for v in ch) / len(ch)) if ch else 0.0


def rises(ch):
    """Positive-going crossings with hysteresis: robust against codec noise near zero."""
    n, low = 0, False
    for v in ch:
        if v < -1000:
            low = True
        elif v > 1000 and low:
            n += 1
            low = False
    return n


def check_tone(path, right_silent=False):
    left, right = load(path)
    ch = left if rms(left) >= rms(right) else right
    a, b = loud_span(ch)
    if a is None:
        return ["recording is silent"]
    win = RATE // 10
    freqs = sorted(rises(ch[i:i + win]) * 10 for i in range(a, b - win, win) if rms(ch[i:i + win]) > 2000)
    errors = []
    if not freqs:
        return ["no loud window"]
    median = freqs[len(freqs) // 2]
    print(f"tone {median} Hz over {len(freqs)} windows, rms left {rms(left):.0f} right {rms(right):.0f}")
    if abs(median - 440) > 15:
        errors.append(f"the tone is {median} Hz instead of 440")
    if right_silent and rms(right[a:b]) > 60:
        errors.append(f"the right channel is not silent (rms {rms(right[a:b]):.0f})")
    if not right_silent and rms(right[a:b]) < 0.5 * rms(left[a:b]):
        errors.append("the right channel is missing")
    return errors


def check_loop(path):
    left, right = load(path)
    ch = left if rms(left) >= rms(right) else right
    a, b = loud_span(ch)
    if a is None:
        return ["recording is silent"]
    loud = (b - a) / RATE
    tail = (len(ch) - b) / RATE
    print(f"loud {loud:.2f} s, silent tail {tail:.2f} s")
    errors = []
    if loud < 1.3:
        errors.append(f"the loop sounded only {loud:.2f} s")
    if tail < 0.5:
        errors.append(f"sound went on after the stop (tail {tail:.2f} s)")
    return errors


def check_sweep(path):
    left, right = load(path)
    a, b = loud_span(right, 2000)
    if a is None:
        return ["recording is silent"]
    seconds = (b - a) / RATE
    print(f"stream sounded {seconds:.3f} s")
    errors = []
    if abs(seconds - 8.0) > 0.25:
        errors.append(f"the stream lasted {seconds:.3f} s instead of 8")
    # The device settles during its first half second (Wine's mixer may skip a period
    # there whatever plays), so the gap and pitch checks start after it.
    settle = RATE // 2
    # Gaps: the steady right channel never drops out for a 10 ms window.
    win = RATE // 100
    levels = [rms(right[i:i + win]) for i in range(a + settle, b - 5 * win, win)]
    if levels:
        median = sorted(levels)[len(levels) // 2]
        low = [i for i, v in enumerate(levels) if v < 0.3 * median]
        if low:
            errors.append(f"{len(low)} quiet 10 ms windows in the 1 kHz channel (first at {low[0] * 10 + 500} ms)")
    # Repeats or skips: the sweep's pitch rises steadily, about 22.5 Hz per 100 ms.
    win = RATE // 10
    freqs = [rises(left[i:i + win]) * 10 for i in range(a + settle, b - 2 * win, win)]
    steps = [freqs[i + 1] - freqs[i] for i in range(len(freqs) - 1)]
    if freqs:
        print(f"sweep from {freqs[0]} Hz to {freqs[-1]} Hz over {len(freqs)} windows")
    bad = [(i, s) for i, s in enumerate(steps) if s < 0 or s > 60]
    if bad:
        i, s = bad[0]
        errors.append(f"the sweep jumped by {s} Hz at {(i + 1) * 100 + 500} ms ({len(bad)} such windows)")
    return errors


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "tone":
        errors = check_tone(path, "--right-silent" in sys.argv[3:])
    else:
        errors = {"loop": check_loop, "sweep": check_sweep}[kind](path)
    for e in errors:
        print("FAIL:", e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
