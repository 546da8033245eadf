#!/usr/bin/env python3
"""Reads a gallery page with html5lib, a parser that follows the HTML standard, in strict
mode (any parse error fails), and prints what a person would see as one JSON object:
the header's facts, each input's tiles, the totals and the repeated pictures, plus every
element and attribute name used and every address the page refers to."""
import json
import sys

import html5lib


def text(element):
    return "".join(element.itertext()) if element is not None else None


def by_class(root, tag, name):
    return [e for e in root.iter(tag) if name in (e.get("class") or "").split()]


def first(root, tag, name):
    found = by_class(root, tag, name)
    return found[0] if found else None


def facts(dl):
    """The dt/dd pairs of a definition list, by the dd's class."""
    return {dd.get("class"): text(dd) for dd in dl.iter("dd")} if dl is not None else {}


def tile(figure):
    img = figure.find(".//div[@class='thumb']/img")
    link = first(figure, "a", "file")
    name = link if link is not None else first(figure, "span", "file")
    badge = first(figure, "span", "badge")
    same = first(figure, "a", "same")
    none = first(figure, "div", "none")
    return {
        "id": figure.get("id"),
        "offset": int(figure.get("data-offset")),
        "length": int(figure.get("data-length")),
        "title": figure.get("title"),
        "file": text(name),
        "href": link.get("href") if link is not None else None,
        "thumbnail": img.get("src") if img is not None else None,
        "alt": img.get("alt") if img is not None else None,
        "no_preview": text(none),
        "offset_text": text(first(figure, "li", "offset")),
        "length_text": text(first(figure, "li", "length")),
        "kind": text(first(figure, "li", "kind")),
        "dims": text(first(figure, "li", "dims")),
        "badge": text(badge),
        "badge_class": badge.get("class") if badge is not None else None,
        "same_as": same.get("href") if same is not None else None,
    }


def main():
    with open(sys.argv[1], "rb") as f:
        parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
        doc = parser.parse(f)
    body = doc.find("body")
    header = body.find("header")
    page = {
        "title": text(doc.find("head/title")),
        "heading": text(header.find("h1")),
        "inputs": [text(li) for li in header.iter("li")],
        "header": facts(header.find("dl")),
        "sections": [],
        "summary": facts(first(body, "section", "summary").find("dl")),
        "repeats": [],
        "elements": sorted({e.tag for e in doc.iter() if isinstance(e.tag, str)}),
        "attributes": sorted({a for e in doc.iter() for a in e.attrib}),
        "addresses": [v for e in doc.iter() for k, v in e.attrib.items() if k in ("href", "src")],
    }
    for section in by_class(body, "section", "input"):
        end = first(section, "p", "end")
        error = first(section, "p", "error")
        page["sections"].append({
            "input": text(section.find("h2")),
            "tiles": [tile(f) for f in by_class(section, "figure", "tile")],
            "end": text(end),
            "error": text(error),
        })
    repeats = first(body, "section", "repeats")
    if repeats is not None:
        for li in repeats.iter("li"):
            page["repeats"].append([a.get("href") for a in li.iter("a")])
    json.dump(page, sys.stdout)


if __name__ == "__main__":
    main()
