#!/usr/bin/env python3
"""Aged FAT16 and ext2 images of the camera photos, carved with and without --filesystem.

Usage: bench/filesystem_records.py [--cli build/cli/korvex-cli] [--photos ../shared/cameras]
                                   [--work /tmp/korvex-fs-bench] [--seeds 1 2] [--churn 100]
                                   [--after 0]

Each image (48 MiB, 4 KiB clusters or blocks) is aged as a camera card is: --churn steps that
write a photo or a filler file (four times in five) or delete a file, then 25 deletions, then
--after more writes, which reuse what the deletions freed. The photos are written with mtools
(FAT) and debugfs (ext2), as files the tools copy, so every photo's bytes are known. Then the
image is carved three ways and each run is scored by SHA-256: of the live photos and of the
photos deleted in the last 25 steps (the ones a file system can still know of; photos deleted
earlier count too, in "deleted"), how many come out byte for byte, and how many pictures
written from the records match no photo at all (wrong).
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import time


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def age(kind, image, photos, work, seed, churn, after):
    rng = random.Random(seed)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1",
               PATH=os.environ["PATH"] + ":/sbin:/usr/sbin")

    def sh(*args):
        subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    if os.path.exists(image):
        os.remove(image)
    if kind == "fat":
        sh("truncate", "-s", "48M", image)
        sh("mkfs.fat", "-s", "8", "-S", "512", image)
        write = lambda src, name: sh("mcopy", "-i", image, src, "::" + name)
        delete = lambda name: sh("mdel", "-i", image, "::" + name)
    else:
        sh("mke2fs", "-q", "-t", "ext2", "-b", "4096", "-F", image, "12288")
        write = lambda src, name: sh("debugfs", "-w", "-R", f"write {src} {name}", image)
        delete = lambda name: sh("debugfs", "-w", "-R", f"rm {name}", image)
    fillers = os.path.join(work, "fillers")
    os.makedirs(fillers, exist_ok=True)
    live, deleted = {}, []
    plan = ["churn"] * churn + ["delete"] * 25 + ["write"] * after
    for n, step in enumerate(plan, 1):
        writing = step == "write" or (step == "churn" and rng.random() < 0.8) or not live
        if writing:
            if rng.random() < 0.6:
                src, name = rng.choice(photos), f"P{n:04d}.JPG"
            else:
                src, name = os.path.join(fillers, str(n)), f"F{n:04d}.BIN"
                with open(src, "wb") as f:
                    f.write(rng.randbytes(rng.randint(2000, 300000)))
            try:
                write(src, name)
                live[name] = src
            except subprocess.CalledProcessError:
                pass  # the image is full
        else:
            name = rng.choice(sorted(live))
            delete(name)
            deleted.append((name, live.pop(name), step))
    photo = lambda name: name.startswith("P")
    live_hashes = {sha(src) for name, src in live.items() if photo(name)}
    deleted_hashes = {sha(src) for name, src, _ in deleted if photo(name)} - live_hashes
    last_hashes = {sha(src) for name, src, step in deleted
                   if photo(name) and step == "delete"} - live_hashes
    every_hash = {sha(p) for p in photos}
    return live_hashes, deleted_hashes, last_hashes, every_hash


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "cli", "korvex-cli"))
    parser.add_argument("--photos", default=os.path.join(here, "..", "..", "shared", "cameras"))
    parser.add_argument("--work", default="/tmp/korvex-fs-bench")
    parser.add_argument("--seeds", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--churn", type=int, default=100)
    parser.add_argument("--after", type=int, default=0)
    a = parser.parse_args()
    photos = sorted(os.path.join(a.photos, n) for n in os.listdir(a.photos)
                    if n.lower().endswith((".jpg", ".jpeg")))
    if not photos:
        raise SystemExit(f"no photos in {a.photos}")
    os.makedirs(a.work, exist_ok=True)
    for kind in ("fat", "ext2"):
        for seed in a.seeds:
            image = os.path.join(a.work, f"{kind}-{seed}.img")
            live, gone, last, every = age(kind, image, photos, a.work, seed, a.churn, a.after)
            for label, args in (("carving --fragments", ["--fragments"]),
                                ("--filesystem", ["--filesystem"]),
                                ("--filesystem --fragments", ["--filesystem", "--fragments"])):
                out = os.path.join(a.work, "out")
                shutil.rmtree(out, ignore_errors=True)
                start = time.monotonic()
                run = subprocess.run([a.cli, "-q", "--json", "-o", out] + args + [image],
                                     capture_output=True, text=True, check=True)
                seconds = time.monotonic() - start
                line = json.loads(run.stdout.splitlines()[0])
                found = {i["sha256"] for i in line["images"]}
                wrong = sum(1 for i in line["images"]
                            if i.get("source") == "filesystem" and i["sha256"] not in every)
                print(f"{kind:4} seed {seed}  {label:25} live {len(live & found):3}/{len(live):<3}"
                      f" deleted last {len(last & found):3}/{len(last):<3}"
                      f" deleted {len(gone & found):3}/{len(gone):<3} wrong {wrong}"
                      f"  {seconds:.2f} s")


if __name__ == "__main__":
    main()
