#!/usr/bin/env python3
"""Checks a captured frame of the sample against the picture it must show.

usage: sample_frame.py PLATFORMER_CPP WALL_RGB PLAYER_RGB FRAME_RGB PLAYER_X PLAYER_Y

The expected 640 x 480 frame: black background, the 32 x 32 wall tile wherever the map
(read from the sample's source) has a 1, the view at the top-left of the map, and the
30 x 30 player with its top-left at (PLAYER_X, PLAYER_Y), its black pixels showing what
is behind them, and the status line of white text with its top-left at (kTextX, kTextY)
of the source: within the line's box every pixel is the scene's or white, and enough of
them are white to be text. The .rgb files are raw 8-bit RGB as ImageMagick writes them.
"""
import re
import sys

W, H, TILE, PLAYER = 640, 480, 32, 30
TEXT_W, TEXT_H = 320, 32  # room for the status line of the default font


def read_map(source):
    text = open(source, encoding="utf-8").read()
    body = text[text.index("TileMap[MAP_ROWS * MAP_COLUMNS] = {"):]
    body = body[body.index("{") + 1:body.index("};")]
    rows = []
    for line in body.splitlines():
        line = line.split("//")[0]
        cells = [int(v) for v in re.findall(r"-?\d+", line)]
        if cells:
            rows.append(cells)
    return rows


def read_constant(source, name):
    text = open(source, encoding="utf-8").read()
    return int(re.search(r"constexpr int %s = (-?\d+);" % name, text).group(1))


def main():
    source, wall_path, player_path, frame_path = sys.argv[1:5]
    px, py = int(sys.argv[5]), int(sys.argv[6])
    tiles = read_map(source)
    wall = open(wall_path, "rb").read()
    player = open(player_path, "rb").read()
    frame = open(frame_path, "rb").read()
    if len(frame) != W * H * 3:
        sys.exit("frame is %d bytes, not 640 x 480 RGB" % len(frame))
    expected = bytearray(W * H * 3)
    for r, row in enumerate(tiles):
        for c, cell in enumerate(row):
            if cell != 1:
                continue
            for y in range(TILE):
                sy = r * TILE + y
                if sy >= H:
                    break
                for x in range(TILE):
                    sx = c * TILE + x
                    if sx >= W:
                        break
                    o = (sy * W + sx) * 3
                    expected[o:o + 3] = wall[(y * TILE + x) * 3:(y * TILE + x) * 3 + 3]
    for y in range(PLAYER):
        for x in range(PLAYER):
            p = player[(y * PLAYER + x) * 3:(y * PLAYER + x) * 3 + 3]
            if p == b"\0\0\0":
                continue  # transparent: the background stays
            o = ((py + y) * W + px + x) * 3
            expected[o:o + 3] = p
    tx, ty = read_constant(source, "kTextX"), read_constant(source, "kTextY") - 4
    in_text = lambda i: tx <= i % W < tx + TEXT_W and ty <= i // W < ty + TEXT_H
    white = b"\xff\xff\xff"
    bad = []
    ink = 0
    for i in range(W * H):
        got, want = frame[i * 3:i * 3 + 3], expected[i * 3:i * 3 + 3]
        if in_text(i) and got == white and want != white:
            ink += 1
        elif got != want:
            bad.append(i)
    if bad:
        for i in bad[:10]:
            print("pixel (%d, %d): got %s, expected %s" % (i % W, i // W, frame[i * 3:i * 3 + 3].hex(),
                                                          expected[i * 3:i * 3 + 3].hex()))
        sys.exit("%d of %d pixels differ" % (len(bad), W * H))
    if ink < 30:
        sys.exit("the status line shows %d white pixels, too few for its text" % ink)
    walls = sum(row[:W // TILE].count(1) for row in tiles[:H // TILE])
    print("frame matches: %d wall tiles, the player at (%d, %d), %d pixels of text" % (walls, px, py, ink))


if __name__ == "__main__":
    main()
