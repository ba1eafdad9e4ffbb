"""How the real-machine test judges a screen: a screendump read (QEMU's PPM) and written for
people (PNG), the toy's picture told from everything else, and the greeters' looks."""

import struct
import zlib

# How densely a screen is sampled for a verdict on the greeter.
STEP = 4
# Sampled pixels of colours other than black, grey and cyan that the toy's first picture may
# have (it has none: its lines blend into grey and its disc into dark cyan over black).
OTHER_COLOURS_ALLOWED = 10


class Screen:
    """A screendump: width, height and rows of (r, g, b)."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as ppm:
            data = ppm.read()
        fields = []
        position = 0
        while len(fields) < 4:  # P6, width, height, maximum, each after white space
            while data[position:position + 1].isspace():
                position += 1
            if data[position:position + 1] == b"#":
                position = data.index(b"\n", position)
                continue
            end = position
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[position:end])
            position = end
        if fields[0] != b"P6":
            raise ValueError(f"{path} is not a binary PPM file")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[position + 1:position + 1 + self.width * self.height * 3]

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return self.pixels[at], self.pixels[at + 1], self.pixels[at + 2]

    def save_png(self, path):
        """Writes the picture as PNG (for people to look at), without any library."""
        rows = b"".join(b"\0" + self.pixels[y * self.width * 3:(y + 1) * self.width * 3]
                        for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as png:
            png.write(b"\x89PNG\r\n\x1a\n")
            # 8 bits a channel, RGB, no interlacing.
            header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
            png.write(chunk(b"IHDR", header))
            png.write(chunk(b"IDAT", zlib.compress(rows, 6)))
            png.write(chunk(b"IEND", b""))


def colour_of(r, g, b):
    """What a pixel of the toy's picture is: cyan (the pointer disc, which pulses from
    invisible to full cyan over black), black, grey (the cube, the bar, the letters, all white
    to grey) or other."""
    if g > 2 * r + 20 and b > 2 * r + 20 and abs(g - b) <= max(g, b) // 4 + 8:
        return "cyan"
    if max(r, g, b) < 48:
        return "black"
    if max(r, g, b) - min(r, g, b) < 40:
        return "grey"
    return "other"


def light_middle(screen):
    """A large light area in the middle third of the screen: a login box or a light theme."""
    light = total = 0
    for y in range(screen.height // 3, 2 * screen.height // 3, STEP):
        for x in range(screen.width // 3, 2 * screen.width // 3, STEP):
            r, g, b = screen.pixel(x, y)
            total += 1
            light += min(r, g, b) > 200 and max(r, g, b) - min(r, g, b) < 40
    return light > 0.2 * total


def flat_dark_grey(screen):
    """GNOME Shell's greeter: most of the screen its dark grey (#232323 to #2a2a2a), which
    neither the toy's black nor a text console has."""
    grey = total = 0
    for y in range(0, screen.height, STEP):
        for x in range(0, screen.width, STEP):
            r, g, b = screen.pixel(x, y)
            total += 1
            grey += 30 <= r <= 48 and max(abs(r - g), abs(r - b)) <= 4
    return grey > 0.8 * total


def mostly(colour, within=3, share=0.8):
    """A judge of a greeter drawn mostly in one flat colour: whether more than `share` of the
    sampled pixels are within `within` of `colour` in each channel."""
    def shows(screen):
        near = total = 0
        for y in range(0, screen.height, STEP):
            for x in range(0, screen.width, STEP):
                total += 1
                near += all(abs(c - w) <= within for c, w in zip(screen.pixel(x, y), colour))
        return near > share * total
    return shows


def colours(screen, left=0, top=0, right=None, bottom=None, step=2):
    """How many pixels of each kind (see colour_of) a part of the screen has, sampled every
    `step` pixels; the places of the cyan ones; and how many of each colour, to 1/8 of each
    channel's range."""
    right = screen.width if right is None else right
    bottom = screen.height if bottom is None else bottom
    counts = {"black": 0, "grey": 0, "light": 0, "cyan": 0, "other": 0}
    cyan = []
    shades = {}
    for y in range(top, bottom, step):
        row = screen.pixels[y * screen.width * 3:(y + 1) * screen.width * 3]
        for x in range(left, right, step):
            r, g, b = row[x * 3], row[x * 3 + 1], row[x * 3 + 2]
            kind = colour_of(r, g, b)
            counts[kind] += 1
            if kind == "grey" and min(r, g, b) > 200:
                counts["light"] += 1
            elif kind == "cyan":
                cyan.append((x, y))
            shade = (r >> 5, g >> 5, b >> 5)
            shades[shade] = shades.get(shade, 0) + 1
    return counts, cyan, sorted(shades.values(), reverse=True)


def shows_toy(screen, strict=False, pointer=None):
    """Whether the screen shows the toy and nothing else: one background colour over most of
    it (black at first, any colour after the space bar), the cube in the middle, and not the
    greeter's login box. Strictly, as the toy
    starts: the background black, the cube white, no colour but the pointer disc's cyan, and
    the disc whole where the pointer is, with no system pointer drawn over it. Returns the
    verdict and its reason."""
    counts, cyan, shades = colours(screen)
    total = sum(shades)
    background = shades[0] / total
    if background < 0.7:
        return False, f"no background: its most common colour covers {background:.0%}"
    middle, _, middle_shades = colours(screen, screen.width // 4, screen.height // 6,
                                       3 * screen.width // 4, 5 * screen.height // 6)
    in_middle = sum(middle_shades)
    if in_middle - middle_shades[0] < 50:
        return False, "no cube in the middle of the screen"
    if light_middle(screen):
        return False, "the greeter's login box"
    if not strict:
        return True, "the toy"
    black = counts["black"] / total
    if black < 0.7:
        return False, f"only {black:.0%} of the screen is black"
    if middle["light"] < 50:
        return False, "no white cube in the middle of the screen"
    if counts["other"] > OTHER_COLOURS_ALLOWED:
        return False, f"{counts['other']} sampled pixels of colours that the toy does not draw"
    if pointer is None:
        return True, "the toy"
    x = int(pointer[0] * screen.width)
    y = int(pointer[1] * screen.height)
    near = [(cx, cy) for cx, cy in cyan if abs(cx - x) < 30 and abs(cy - y) < 30]
    if len(near) < 20:
        return False, f"no pointer disc at {x},{y}"
    xs = [p[0] for p in near]
    ys = [p[1] for p in near]
    centre = ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
    radius = max(max(xs) - min(xs), max(ys) - min(ys)) // 2
    if abs(centre[0] - x) > 4 or abs(centre[1] - y) > 4:
        return False, f"the pointer disc is at {centre}, the pointer at {x},{y}"
    # A system pointer would be drawn over the disc, its hot spot at the disc's centre.
    inner = int(radius * 0.7)
    spoilt = [(px, py) for py in range(centre[1] - inner, centre[1] + inner + 1)
              for px in range(centre[0] - inner, centre[0] + inner + 1)
              if (px - centre[0]) ** 2 + (py - centre[1]) ** 2 <= inner ** 2 and
              colour_of(*screen.pixel(px, py)) != "cyan"]
    if spoilt:
        return False, f"{len(spoilt)} pixels over the pointer disc are not cyan: a system pointer"
    return True, (f"{screen.width}x{screen.height}, {black:.0%} black, the cube's white lines "
                  f"{middle['light'] / in_middle:.1%} of the middle, no other colour, the disc "
                  f"of radius {radius} at {centre[0]},{centre[1]} whole")
