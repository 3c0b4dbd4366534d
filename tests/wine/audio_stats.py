#!/usr/bin/env python3
"""Statistics of a raw recording from the harness's sink (s16le, 44100 Hz, stereo; read as
sound_check.py reads it).

Prints the RMS of each channel over the loud part and its dominant frequency (from the
zero crossings). Options turn the numbers into checks:
  --min-rms N        fail unless the louder channel's RMS reaches N
  --max-rms-right N  fail unless the right channel's RMS stays below N
  --freq F --tol T   fail unless the dominant frequency is within T Hz of F
"""
import argparse
import sys

from sound_check import RATE, load, rms


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("raw")
    ap.add_argument("--min-rms", type=float)
    ap.add_argument("--max-rms-right", type=float)
    ap.add_argument("--freq", type=float)
    ap.add_argument("--tol", type=float, default=10.0)
    a = ap.parse_args()

    left, right = load(a.raw)
    rate = RATE

    def loud_part(ch):
        # Samples between the first and last one above a small threshold.
        idx = [i for i, v in enumerate(ch) if abs(v) > 200]
        return ch[idx[0]:idx[-1] + 1] if idx else ch[:0]

    def freq(ch):
        # The median spacing of rising zero crossings: dropouts under load shorten the
        # tone but do not change the spacing inside it.
        rising = [i for i in range(1, len(ch)) if ch[i - 1] < 0 <= ch[i]]
        gaps = sorted(b - a for a, b in zip(rising, rising[1:]))
        if not gaps:
            return 0.0
        median = gaps[len(gaps) // 2]
        near = [g for g in gaps if abs(g - median) <= 0.1 * median + 1]
        return rate / (sum(near) / len(near))

    l, r = loud_part(left), loud_part(right)
    main_ch = l if rms(l) >= rms(r) else r
    stats = {"seconds": len(left) / rate, "rms_left": rms(l), "rms_right": rms(r),
             "loud_seconds": len(main_ch) / rate, "freq": freq(main_ch)}
    print(" ".join(f"{k}={v:.3f}" for k, v in stats.items()))
    ok = True
    if a.min_rms is not None and max(stats["rms_left"], stats["rms_right"]) < a.min_rms:
        print(f"FAIL: recording is silent (rms below {a.min_rms})")
        ok = False
    if a.max_rms_right is not None and stats["rms_right"] >= a.max_rms_right:
        print(f"FAIL: right channel not silent (rms {stats['rms_right']:.1f})")
        ok = False
    if a.freq is not None and abs(stats["freq"] - a.freq) > a.tol:
        print(f"FAIL: frequency {stats['freq']:.1f} Hz, expected {a.freq} +- {a.tol}")
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
