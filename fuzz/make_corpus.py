#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small inputs that each reach one header recipe, and a
few that mix them. Run from anywhere; it writes into fuzz/corpus/ beside this script."""
import pathlib

OUT = pathlib.Path(__file__).resolve().parent / "corpus"


def seg(code, payload=b""):
    """A marker segment: FF code, the big-endian length (counting itself), the payload."""
    return bytes([0xFF, code]) + (len(payload) + 2).to_bytes(2, "big") + payload


SOI = b"\xff\xd8"
EOI = b"\xff\xd9"
APP0_16 = seg(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")  # length 16
DQT = seg(0xDB, bytes([0]) + bytes(range(1, 65)))
SOF0 = seg(0xC0, b"\x08\x00\x10\x00\x10\x01\x01\x11\x00")
SOS = seg(0xDA, b"\x01\x01\x00\x00\x3f\x00") + b"\x12\x34\x56"
APP13_PH = seg(0xED, b"Photoshop 3.0\x00")
APP1 = seg(0xE1, b"Exif\x00\x00MM\x00\x2a")
APP2 = seg(0xE2, b"ICC_PROFILE\x00")
APP12 = seg(0xEC, b"Ducky")
APP14 = seg(0xEE, b"Adobe\x00")
COM = seg(0xFE, b"made for the fuzzer")
BODY = DQT + SOF0 + SOS + EOI

FILLER = b"\x00filler\x00"

SEEDS = {
    "recipe01": SOI + APP0_16 + APP1 + APP13_PH + APP1 + APP2 + APP14 + BODY,
    "recipe02": SOI + APP0_16 + APP1 + APP13_PH + APP1 + APP14 + BODY,
    "recipe03": SOI + APP0_16 + COM + BODY,
    "recipe04": SOI + APP0_16 + APP12 + APP1 + BODY,
    "recipe05": SOI + APP0_16 + BODY,
    "recipe06": SOI + seg(0xE0, b"JFXX\x00\x10") + SOF0 + BODY,
    "recipe07": SOI + APP1 + BODY,
    "recipe08": SOI + APP1 + COM + SOF0 + BODY,
    "recipe09": SOI + APP1 + APP13_PH + BODY,
    "recipe10": SOI + APP1 + SOF0 + BODY,
    "recipe11": SOI + BODY,
    "shortest": b"\xff\xd8\xff\xdb\xff\xd9",
    "empty": b"",
    "three_bytes": b"\xff\xd8\xff",
    "no_end_marker": SOI + DQT + SOF0,
    "no_group": SOI + seg(0xC4, b"\x00") + BODY,
    "back_to_back": SOI + BODY + SOI + APP1 + BODY + SOI + APP0_16 + BODY,
    "in_filler": FILLER * 3 + SOI + APP0_16 + COM + BODY + FILLER + SOI + BODY + FILLER,
    # A thumbnail inside the APP1 segment of an image that is written: not met on its own.
    "thumbnail": SOI + seg(0xE1, b"Exif\x00\x00" + SOI + BODY) + BODY,
    # A candidate that yields nothing holds one that does.
    "nested_in_reject": SOI + b"\xe0\x00\x05" + SOI + BODY,
    "length_at_end": SOI + APP0_16 + b"\x00" * 3 + b"\xff\xe1\x00",
    "fill_byte": SOI + b"\xff" + DQT + EOI,
    # Candidates whose APP1 hops onto the APP1 of the candidate two further on: two runs side
    # by side that every candidate comes in on, one of them ending in a picture's tables.
    # A partial picture whose last segment's payload ends with the FF of the next one's SOI.
    "partial_ends_in_soi_ff": SOI + DQT + SOF0 + SOS + seg(0xE1, b"Exif\x00\x00\xff") + b"\xd8" + BODY,
    # A partial picture whose last segment ends with the input, its payload with FF D9.
    "partial_ends_in_payload_eoi": SOI + DQT + SOF0 + SOS + seg(0xE1, b"Exif\x00\x00\xff\xd9"),
    "structure_app1_chain": (SOI + b"\xff\xe1\x00\x1e" + b"\x20" * 10) * 7 + SOI + BODY,
}


def main():
    OUT.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
