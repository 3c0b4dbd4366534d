#!/usr/bin/env bash
# Draws the sample's two pictures with ImageMagick (run again after changing them):
#   Player.bmp  30 x 30, an orange block with eyes; its black corners are transparent
#   Wall.bmp    32 x 32, a brick tile
# Black (0, 0, 0) is the transparent colour; the pictures use it only where they
# should be see-through. 24-bit uncompressed BMP.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
"$convert" -size 30x30 xc:black +antialias \
  -fill '#f08020' -draw 'roundrectangle 0,0 29,29 6,6' \
  -fill '#ffd040' -draw 'roundrectangle 3,3 26,12 3,3' \
  -fill white -draw 'rectangle 8,9 12,15' -draw 'rectangle 17,9 21,15' \
  -fill '#202040' -draw 'rectangle 10,11 12,15' -draw 'rectangle 19,11 21,15' \
  -fill '#802000' -draw 'rectangle 9,20 20,22' \
  -type TrueColor BMP3:Player.bmp
"$convert" -size 32x32 xc:"#404048" +antialias \
  -fill '#a04828' -draw 'rectangle 1,1 14,6' -draw 'rectangle 17,1 30,6' \
  -draw 'rectangle 0,9 6,14' -draw 'rectangle 9,9 22,14' -draw 'rectangle 25,9 31,14' \
  -draw 'rectangle 1,17 14,22' -draw 'rectangle 17,17 30,22' \
  -draw 'rectangle 0,25 6,30' -draw 'rectangle 9,25 22,30' -draw 'rectangle 25,25 31,30' \
  -fill '#c06038' -draw 'line 1,1 14,1' -draw 'line 17,1 30,1' -draw 'line 9,9 22,9' \
  -draw 'line 1,17 14,17' -draw 'line 17,17 30,17' -draw 'line 9,25 22,25' \
  -type TrueColor BMP3:Wall.bmp
/usr/bin/identify Player.bmp Wall.bmp
