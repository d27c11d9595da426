#!/usr/bin/env python3
"""Writes src/runtime/font.cpp, the built-in 8x16 font, from the public-domain
8x13 misc-fixed X11 font (Debian's xfonts-base).

The 8x13 glyphs are stretched to the 16-row cell: the baseline goes to row 13,
the nine rows from cap height to baseline become thirteen (one duplicated row
in each of four fixed zones, so that x-height and baseline line up across
glyphs), and the two descent rows become rows 14 and 15. A few glyphs of the
cell are fixed by the system and replace the converted ones.

Run once from the repository root:  python3 tools/font_gen.py [font.pcf.gz]
"""
import gzip
import struct
import sys

SOURCE = "/usr/share/fonts/X11/misc/8x13.pcf.gz"
TARGET = "src/runtime/font.cpp"

PCF_PROPERTIES, PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS = 1, 4, 8, 32

# Glyphs whose bytes the system fixes (row 0 first); 127 is a small house.
FIXED = {
    0x20: [0x00] * 16,
    0x41: [0x00, 0x18, 0x18, 0x18, 0x18, 0x24, 0x24, 0x24, 0x24, 0x7E, 0x42, 0x42, 0x42, 0xE7, 0x00, 0x00],
    0x30: [0x00, 0x18, 0x24, 0x24, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x24, 0x24, 0x18, 0x00, 0x00],
    0x5F: [0x00] * 14 + [0xFE, 0x00],
    0x7E: [0x00, 0x72, 0x8C] + [0x00] * 13,
    0x7F: [0x00, 0x00, 0x00, 0x00, 0x10, 0x28, 0x44, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0xFE, 0x00, 0x00],
}

# Glyphs that dip one row below the baseline without being descenders; they
# are lifted so that rows 14 and 15 hold only real descenders.
LIFT_ONE_ROW = ".:"

# Source rows 2..10 (cap height to baseline) in four zones; each zone gains one row.
ZONES = [(2, 4), (5, 6), (7, 8), (9, 10)]


def pcf_tables(data):
    count = struct.unpack("<I", data[4:8])[0]
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack("<IIII", data[8 + 16 * i:24 + 16 * i])
        tables[kind] = offset
    return tables


def pcf_format(data, offset):
    fmt = struct.unpack("<I", data[offset:offset + 4])[0]
    return fmt, (">" if fmt & 4 else "<")


def pcf_properties(data, offset):
    fmt, e = pcf_format(data, offset)
    count = struct.unpack(e + "I", data[offset + 4:offset + 8])[0]
    p = offset + 8
    items = [struct.unpack(e + "IBI", data[p + 9 * k:p + 9 * k + 9]) for k in range(count)]
    p += 9 * count + ((4 - (count & 3)) & 3)
    size = struct.unpack(e + "I", data[p:p + 4])[0]
    strings = data[p + 4:p + 4 + size]

    def text(o):
        return strings[o:strings.index(b"\0", o)].decode("latin1")

    return {text(name): (text(value) if is_string else value) for name, is_string, value in items}


def pcf_metrics(data, offset):
    fmt, e = pcf_format(data, offset)
    metrics = []
    if fmt & 0x100:  # compressed: five unsigned bytes biased by 128
        count = struct.unpack(e + "H", data[offset + 4:offset + 6])[0]
        for i in range(count):
            raw = struct.unpack("5B", data[offset + 6 + 5 * i:offset + 11 + 5 * i])
            metrics.append(tuple(v - 128 for v in raw))
    else:
        count = struct.unpack(e + "I", data[offset + 4:offset + 8])[0]
        for i in range(count):
            metrics.append(struct.unpack(e + "5hH", data[offset + 8 + 12 * i:offset + 20 + 12 * i])[:5])
    return metrics


def load_font(path):
    data = gzip.open(path).read()
    tables = pcf_tables(data)
    props = pcf_properties(data, tables[PCF_PROPERTIES])
    if "public domain" not in str(props.get("COPYRIGHT", "")).lower():
        sys.exit("%s: the font does not say it is in the public domain" % path)
    metrics = pcf_metrics(data, tables[PCF_METRICS])

    offset = tables[PCF_BITMAPS]
    fmt, e = pcf_format(data, offset)
    count = struct.unpack(e + "I", data[offset + 4:offset + 8])[0]
    starts = struct.unpack(e + "%dI" % count, data[offset + 8:offset + 8 + 4 * count])
    bits = data[offset + 24 + 4 * count:]
    pad = 1 << (fmt & 3)
    msb_first = bool(fmt & 8)

    offset = tables[PCF_BDF_ENCODINGS]
    fmt, e = pcf_format(data, offset)
    first_col, last_col, first_row, last_row, _ = struct.unpack(e + "5H", data[offset + 4:offset + 14])
    cols = last_col - first_col + 1
    index = struct.unpack(e + "%dH" % (cols * (last_row - first_row + 1)),
                          data[offset + 14:offset + 14 + 2 * cols * (last_row - first_row + 1)])

    def glyph(code):
        """Rows of the 8x13 box, each a list of 8 pixels, left to right."""
        i = index[code - first_col] if first_row == 0 else index[-first_row * cols + code - first_col]
        left, right, width, ascent, descent = metrics[i]
        if (left, right, width, ascent, descent) != (0, 8, 8, 11, 2):
            sys.exit("%s: glyph %d is not in an 8x13 box" % (path, code))
        stride = (8 + pad * 8 - 1) // (pad * 8) * pad
        rows = []
        for y in range(13):
            byte = bits[starts[i] + y * stride]
            rows.append([(byte >> (7 - x) if msb_first else byte >> x) & 1 for x in range(8)])
        return rows

    return glyph


def stretch(rows, lift):
    """Maps the 13 rows of the source box onto the 16 rows of the cell."""
    if lift:
        rows = rows[1:] + [[0] * 8]
    out = [rows[1]]
    for first, last in ZONES:
        zone = list(range(first, last + 1))

        # Duplicate a row that already repeats a neighbour (a vertical stroke),
        # else the lightest row: horizontal bars keep their thickness.
        def cost(r):
            repeats = rows[r] == rows[r - 1] or rows[r] == rows[r + 1]
            return (0 if repeats else 1, sum(rows[r]), abs(r - (first + last) / 2))

        twice = min(zone, key=cost)
        for r in zone:
            out += [rows[r]] * (2 if r == twice else 1)
    out += [rows[11], rows[12]]
    assert len(out) == 16
    return [sum(bit << (7 - x) for x, bit in enumerate(row)) for row in out]


def main():
    glyph = load_font(sys.argv[1] if len(sys.argv) > 1 else SOURCE)
    lines = []
    for code in range(32, 128):
        cell = FIXED[code] if code in FIXED else stretch(glyph(code), chr(code) in LIFT_ONE_ROW)
        name = {0x20: "space", 0x5C: "backslash", 0x7F: "house"}.get(code, chr(code))
        lines.append("    {%s},  // %s" % (", ".join("0x%02X" % b for b in cell), name))
    column = lines[0].index("//")
    with open(TARGET, "w") as f:
        f.write("// The built-in 8x16 font: glyphs for the codes 32 to 127, row 0 first, bit 7\n"
                "// the leftmost column; the baseline is row 13, rows 14 and 15 hold only the\n"
                "// underline and descenders. Written by tools/font_gen.py from the public-domain\n"
                "// 8x13 misc-fixed font; space, A, 0, _, ~ and the house (127) are set there, not converted.\n"
                "#include \"runtime/runtime.h\"\n\n")
        f.write("%-*s// character\n" % (column, "// 16 row bytes per glyph"))
        f.write("constexpr uint8_t kFont8x16[96][16] = {\n")
        f.write("\n".join(lines) + "\n};\n")


if __name__ == "__main__":
    main()
