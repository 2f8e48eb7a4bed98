"""Prints a PNG as Pillow reads it: mode, width and height, then one line per
row of pixels, each pixel as r,g,b,a."""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as im:
    im.load()
    print(im.format, im.mode, im.width, im.height)
    px = im.convert("RGBA").load()
    for y in range(im.height):
        print(" ".join("%d,%d,%d,%d" % px[x, y] for x in range(im.width)))
