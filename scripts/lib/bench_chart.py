#!/usr/bin/env python3
"""Draws what scripts/bench prints as an SVG chart: ns per text byte against text size, for
encode and decode, the Linux engines beside OpenSSL in the top row and the DLLs under wine beside
the Linux library in the bottom one. Both axes are logarithmic: the sizes grow by powers of two,
and the engines lie an order of magnitude apart. The standard library only.
    scripts/lib/bench_chart.py OUTPUT.svg < what-scripts/bench-printed
"""
import datetime
import math
import re
import sys
from xml.sax.saxutils import escape


def parse(lines):
    """The runs in the order printed: each its heading, its first line and its rows."""
    runs = []
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("=== "):
            runs.append({"title": line[4:], "platform": "", "rows": []})
        elif runs and not runs[-1]["platform"] and "AES path:" in line:
            runs[-1]["platform"] = line
        elif runs:
            fields = line.split()
            if len(fields) == 10 and fields[0].isdigit() and fields[1] in ("encrypt", "decrypt"):
                size, direction = int(fields[0]), fields[1]
                values = [float(v) for v in fields[2:6]]
                runs[-1]["rows"].append((size, direction, dict(zip(("velmora", "openssl", "tightest", "aes"), values))))
    return [run for run in runs if run["rows"]]


def series_of(runs):
    """The lines of each row of panels, each a label, a colour, a dash and its points per direction."""
    def points(run, column):
        out = {"encrypt": [], "decrypt": []}
        for size, direction, values in run["rows"]:
            out[direction].append((size, values[column]))
        return out

    linux, windows = [], []
    native = None
    masked_openssl = False
    for run in runs:
        platform, title = run["platform"], run["title"]
        path = re.search(r"AES path: ([\w-]+)", platform)
        path = path.group(1) if path else "?"
        if platform.startswith("Linux"):
            linux.append((f"Velmora, {path}", None, "", points(run, "velmora")))
            if path == "aes-ni":
                native = points(run, "velmora")
                linux.append(("OpenSSL, AES-NI", None, "6 3", points(run, "openssl")))
                linux.append(("the AES work alone (OpenSSL)", None, "2 3", points(run, "aes")))
            elif not masked_openssl:
                masked_openssl = True
                linux.append(("OpenSSL, AES-NI masked off", None, "6 3", points(run, "openssl")))
        elif platform.startswith("Windows"):
            bits = "32-bit" if "32-bit" in platform else "64-bit"
            label = f"{bits} DLL under wine"
            if "without the stack protector" in title:
                label += ", no stack protector"
            windows.append((label, None, "4 2" if "stack protector" in label else "", points(run, "velmora")))
    if windows and native:
        windows.append(("Linux library, aes-ni", None, "6 3", native))
    palette = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#17becf", "#7f7f7f"]
    rows = []
    for row in (linux, windows):
        if row:
            rows.append([(label, palette[i % len(palette)], dash, pts) for i, (label, _, dash, pts) in enumerate(row)])
    return rows


def draw(runs, caption):
    rows = series_of(runs)
    if not rows:
        raise SystemExit("bench_chart: no figures in the input (is it what scripts/bench prints?)")
    row_titles = ["Linux: each AES engine and OpenSSL", "The Windows DLLs under wine"]
    panel_w, panel_h, left, top, legend_w, gap = 330, 230, 60, 54, 300, 70
    width = left + 2 * (panel_w + 40) + legend_w
    height = top + len(rows) * (panel_h + gap) + 10
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="20" font-size="14" font-weight="bold">Velmora: ns per text byte against text size '
           f'(lower is faster; both axes logarithmic)</text>',
           f'<text x="{left}" y="38" fill="#555">{escape(caption)}</text>']
    for r, row in enumerate(rows):
        values = [v for _, _, _, pts in row for d in pts.values() for _, v in d if v > 0]
        sizes = sorted({s for _, _, _, pts in row for d in pts.values() for s, _ in d})
        low = 10 ** math.floor(math.log10(min(values)))
        high = 10 ** math.ceil(math.log10(max(values)))
        y0 = top + r * (panel_h + gap) + 20
        out.append(f'<text x="{left}" y="{y0 - 8}" font-size="12" font-weight="bold">'
                   f'{escape(row_titles[r] if r < len(row_titles) else "")}</text>')
        for c, direction in enumerate(("encrypt", "decrypt")):
            x0 = left + c * (panel_w + 40)

            def x_of(size):
                span = math.log2(sizes[-1] / sizes[0]) or 1
                return x0 + 10 + (panel_w - 20) * math.log2(size / sizes[0]) / span

            def y_of(value):
                return y0 + panel_h - panel_h * math.log10(value / low) / math.log10(high / low)

            out.append(f'<rect x="{x0}" y="{y0}" width="{panel_w}" height="{panel_h}" fill="none" stroke="#999"/>')
            out.append(f'<text x="{x0 + panel_w / 2}" y="{y0 + 14}" text-anchor="middle">'
                       f'{"encode + get" if direction == "encrypt" else "decode + get"}</text>')
            decade = low
            while decade <= high * 1.0001:
                for step in range(1, 10):
                    tick = decade * step
                    if tick > high * 1.0001:
                        break
                    y = y_of(tick)
                    colour = "#ccc" if step == 1 else "#eee"
                    out.append(f'<line x1="{x0}" x2="{x0 + panel_w}" y1="{y:.1f}" y2="{y:.1f}" stroke="{colour}"/>')
                out.append(f'<text x="{x0 - 4}" y="{y_of(decade) + 4:.1f}" text-anchor="end">{decade:g}</text>')
                decade *= 10
            for size in sizes:
                x = x_of(size)
                out.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{y0}" y2="{y0 + panel_h}" stroke="#eee"/>')
                out.append(f'<text x="{x:.1f}" y="{y0 + panel_h + 14}" text-anchor="middle">{size}</text>')
            out.append(f'<text x="{x0 + panel_w / 2}" y="{y0 + panel_h + 30}" text-anchor="middle" fill="#555">'
                       f'text bytes</text>')
            if c == 0:
                out.append(f'<text transform="translate({x0 - 40},{y0 + panel_h / 2}) rotate(-90)" '
                           f'text-anchor="middle" fill="#555">ns per text byte</text>')
            for label, colour, dash, pts in row:
                line = [(x_of(s), y_of(v)) for s, v in sorted(pts[direction]) if v > 0]
                if not line:
                    continue
                path = " ".join(f"{x:.1f},{y:.1f}" for x, y in line)
                dashing = f' stroke-dasharray="{dash}"' if dash else ""
                out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dashing}>'
                           f'<title>{escape(label)}</title></polyline>')
                for x, y in line:
                    out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="2.5" fill="{colour}"/>')
        lx = left + 2 * (panel_w + 40) - 10
        for i, (label, colour, dash, _) in enumerate(row):
            ly = y0 + 20 + i * 18
            dashing = f' stroke-dasharray="{dash}"' if dash else ""
            out.append(f'<line x1="{lx}" x2="{lx + 24}" y1="{ly}" y2="{ly}" stroke="{colour}" stroke-width="2"{dashing}/>')
            out.append(f'<text x="{lx + 30}" y="{ly + 4}">{escape(label)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__.strip().splitlines()[-1].strip())
    lines = sys.stdin.readlines()
    runs = parse(lines)
    medians = next((m.group(0) for m in map(re.compile(r"medians of \d+ repetitions").search, lines) if m), "medians")
    caption = f"scripts/bench, {medians}, drawn {datetime.date.today().isoformat()}; the DLLs' OpenSSL is built " \
              f"without assembly, so it is left out"
    with open(sys.argv[1], "w", encoding="utf-8") as svg:
        svg.write(draw(runs, caption))


if __name__ == "__main__":
    main()
