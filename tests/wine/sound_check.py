#!/usr/bin/env python3
"""Checks recordings of sound_play.exe (s16le, 44100 Hz, stereo from the null sink).

  sound_check.py tone REC [--right-silent] [--freq F]
                             a 440 Hz (or F Hz) tone sounded (the median pitch of its
                             100 ms windows, so that a stall of the audio server does not
                             count); with --right-silent the right channel stayed silent
  sound_check.py gaps REC    prints "gaps N MS": the silent stretches of 3 ms or more
                             inside a steady tone, and their total length in ms
  sound_check.py loop REC    a looped 0.5 s tone sounded for well over its length and
                             was silent after StopSoundHandle
  sound_check.py sweep REC   the 8 s stream (left: 200-2000 Hz sweep, right: 1 kHz) played
                             once, whole, with no repeated, skipped or stale block (silence
                             that the audio server inserts when it falls behind is cut
                             out first: the data resumes where it stopped)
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


def check_tone(path, right_silent=False, freq=440):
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
    if abs(median - freq) > max(15, freq * 0.02):
        errors.append(f"the tone is {median} Hz instead of {freq}")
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


def find_gaps(path):
    """Silent stretches inside the loud span of a steady tone: a 440 Hz tone at half
    scale stays below 1000 only for a few samples around each zero crossing, so 3 ms of
    it is a dropout."""
    left, right = load(path)
    ch = left if rms(left) >= rms(right) else right
    a, b = loud_span(ch, 1000)
    if a is None:
        return None, []
    gaps, i = [], a
    while i < b:
        if abs(ch[i]) < 1000:
            j = i
            while j < b and abs(ch[j]) < 1000:
                j += 1
            if j - i >= RATE * 3 // 1000:
                gaps.append((i - a, j - i))
            i = j
        else:
            i += 1
    return (b - a) / RATE, gaps


def check_gaps(path):
    span, gaps = find_gaps(path)
    if span is None:
        print("gaps 0 0")
        return ["recording is silent"]
    total = sum(n for _, n in gaps) * 1000 / RATE
    where = ", ".join(f"{at * 1000 // RATE} ms +{n * 1000 // RATE}" for at, n in gaps[:8])
    print(f"tone sounded {span:.3f} s; {len(gaps)} gaps, {total:.0f} ms in all{': ' + where if gaps else ''}")
    print(f"gaps {len(gaps)} {total:.0f}")
    return []


def splice_out_silence(left, right, a, b):
    """Removes the stretches where the steady 1 kHz channel is silent: the audio server
    of a busy machine inserts such silence when it falls behind (the data resumes where
    it stopped), while a fault of the library repeats or skips data. Returns the spliced
    channels and the seconds removed."""
    keep_l, keep_r = array.array("h"), array.array("h")
    removed = 0
    i = a
    while i < b:
        j = i
        while j < b and abs(right[j]) < 3000:
            j += 1
        if j - i >= 15:  # longer than the tone's own quiet part around a zero crossing
            removed += j - i
        else:
            keep_l.extend(left[i:j])
            keep_r.extend(right[i:j])
        if j == i:
            keep_l.append(left[i])
            keep_r.append(right[i])
            j = i + 1
        i = j
    return keep_l, keep_r, removed / RATE


def check_sweep(path):
    left, right = load(path)
    a, b = loud_span(right, 2000)
    if a is None:
        return ["recording is silent"]
    left, right, removed = splice_out_silence(left, right, a, b)
    seconds = len(right) / RATE
    print(f"stream sounded {seconds:.3f} s (after {removed:.3f} s of the server's own silence)")
    errors = []
    if abs(seconds - 8.0) > 0.1:
        errors.append(f"the stream held {seconds:.3f} s of sound instead of 8")
    # A refill block (1/8 s) played twice or skipped changes that length by more than
    # the 0.1 s allowed above. Stale data (the ring's content of a second before) shows
    # in the sweep, whose pitch rises steadily by about 22.5 Hz per 100 ms: it falls back
    # by some 200 Hz there. Measurement jitter stays within a few tens of hertz.
    win = RATE // 10
    freqs = [rises(left[i:i + win]) * 10 for i in range(win, len(left) - 2 * win, win)]
    steps = [freqs[i + 1] - freqs[i] for i in range(len(freqs) - 1)]
    if freqs:
        print(f"sweep from {freqs[0]} Hz to {freqs[-1]} Hz over {len(freqs)} windows")
    bad = [(i, s) for i, s in enumerate(steps) if s < -60 or s > 90]
    if bad:
        i, s = bad[0]
        errors.append(f"the sweep jumped by {s} Hz at {(i + 1) * 100 + 100} ms ({len(bad)} such windows)")
    return errors


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if kind == "tone":
        freq = int(rest[rest.index("--freq") + 1]) if "--freq" in rest else 440
        errors = check_tone(path, "--right-silent" in rest, freq)
    else:
        errors = {"loop": check_loop, "sweep": check_sweep, "gaps": check_gaps}[kind](path)
    for e in errors:
        print("FAIL:", e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
