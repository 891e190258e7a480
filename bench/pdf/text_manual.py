#!/usr/bin/env python3
"""Writes a long manual as HTML (chapters, sections, paragraphs with bold, italic and code words,
lists, code blocks, small tables) for LibreOffice to set as a text-heavy PDF without pictures.
Usage: text_manual.py CHAPTERS OUT.html (150 chapters set as about 566 Letter pages)."""
import random
import sys

chapters, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(7)
words = ("the of and to in a is that for it as was with be by on not this are or from at which but have an "
         "they when there more").split()
terms = "compile module buffer stream index parser kernel thread socket vector matrix handle archive codec widget layout".split()


def sentence():
    parts = []
    for _ in range(8 + rng.randrange(15)):
        kind, w = rng.randrange(20), rng.choice(words) if rng.randrange(5) else rng.choice(terms)
        parts.append(f"<b>{w}</b>" if kind == 0 else f"<i>{w}</i>" if kind == 1 else
                     f"<code>{rng.choice(terms)}_{rng.randrange(100)}()</code>" if kind == 2 else w)
    s = " ".join(parts)
    return s[0].upper() + s[1:] + "."


html = ['<html><head><meta charset="utf-8"><title>Manual</title></head><body>']
for c in range(1, chapters + 1):
    html.append(f"<h1>Chapter {c}: the {rng.choice(terms)} {rng.choice(terms)}</h1>")
    for s in range(1, 7):
        html.append(f"<h2>{c}.{s} {rng.choice(terms)}</h2>")
        for _ in range(3 + rng.randrange(4)):
            html.append("<p>" + " ".join(sentence() for _ in range(3 + rng.randrange(5))) + "</p>")
        if rng.randrange(10) < 3:
            html.append("<ul>" + "".join(f"<li>{sentence()}</li>" for _ in range(4)) + "</ul>")
        if rng.randrange(10) < 2:
            html.append("<pre>" + "".join(f"  {rng.choice(terms)}({rng.choice(words)}, {i});\n" for i in range(6)) + "</pre>")
        if rng.randrange(20) < 3:
            rows = "".join("<tr>" + "".join(f"<td>{rng.choice(terms)} {rng.randrange(1000)}</td>" for _ in range(4)) + "</tr>"
                           for _ in range(6))
            html.append(f'<table border="1">{rows}</table>')
html.append("</body></html>")
open(out, "w", encoding="utf-8").write("\n".join(html) + "\n")
