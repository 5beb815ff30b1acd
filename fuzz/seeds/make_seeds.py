#!/usr/bin/env python3
"""Makes the seed corpora under fuzz/corpus/: JPEG files in every coding the decoder meets
(via cjpeg, jpegtran and the cmyk_jpeg helper), EXIF blocks, manifests, UUID texts, byte
strings for the UTF-8 conversion and HTTP request heads.
make_seeds.py CORPUS_DIR CMYK_JPEG_TOOL"""
import os
import json
import shutil
import struct
import subprocess
import sys
import tempfile

CORPUS, CMYK_TOOL = sys.argv[1], sys.argv[2]


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def ppm(width, height):
    """A gradient with a little texture, so the scans carry AC coefficients."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(((x * 255) // width, (y * 255) // height, ((x ^ y) * 7) & 0xFF))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


def run(args, data):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def segment(marker, payload):
    return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload


def after_soi(jpeg, *segments):
    assert jpeg[:2] == b"\xff\xd8"
    return jpeg[:2] + b"".join(segments) + jpeg[2:]


def tiff_ifd(order, entries, next_ifd=0):
    """One IFD at offset 8; entries are (tag, type, count, 4 value bytes)."""
    out = struct.pack(order + "H", len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack(order + "HHI", tag, kind, count) + value
    return out + struct.pack(order + "I", next_ifd)


def exif(order="<", orientation=1, kind=3, count=1, extra=(), next_ifd=0):
    mark = b"II*\x00" if order == "<" else b"MM\x00*"
    value = struct.pack(order + "HH", orientation, 0) if kind == 3 else struct.pack(
        order + "I", orientation)
    entries = [(0x0112, kind, count, value)] + list(extra)
    return b"Exif\x00\x00" + mark + struct.pack(order + "I", 8) + tiff_ifd(order, entries,
                                                                           next_ifd)


def fake_icc(size=300):
    header = struct.pack(">I", size) + b"lcms" + b"\x02\x10\x00\x00" + b"mntrRGB XYZ "
    header = header.ljust(36, b"\x00") + b"acsp"
    return header.ljust(size - 4, b"\x00") + struct.pack(">I", 0)


def icc_chunks(profile, parts):
    step = (len(profile) + parts - 1) // parts
    return [segment(0xE2, b"ICC_PROFILE\x00" + bytes((i + 1, parts)) +
                    profile[i * step:(i + 1) * step]) for i in range(parts)]


def jpeg_seeds():
    small, wide, tall = ppm(48, 32), ppm(1100, 8), ppm(8, 1040)
    seeds = {}
    for name, args in {
        "444": ["-sample", "1x1"], "422": ["-sample", "2x1"], "420": ["-sample", "2x2"],
        "440": ["-sample", "1x2"], "411": ["-sample", "4x1"], "410": ["-sample", "4x2"],
        "progressive": ["-progressive"], "arithmetic": ["-arithmetic"],
        "arithmetic-progressive": ["-arithmetic", "-progressive"],
        "restart": ["-restart", "1"], "restart-blocks": ["-restart", "3B"],
        "grey": ["-grayscale"], "grey-progressive": ["-grayscale", "-progressive"],
        "rgb": ["-rgb"], "optimized": ["-optimize"], "q100": ["-quality", "100"],
        "q5": ["-quality", "5", "-dct", "float"], "smooth": ["-smooth", "50"],
    }.items():
        seeds[name] = run(["cjpeg", "-quality", "80"] + args, small)
    seeds["wide-1100"] = run(["cjpeg", "-quality", "30"], wide)
    seeds["tall-1040-progressive"] = run(["cjpeg", "-quality", "30", "-progressive"], tall)
    seeds["cmyk"] = run([CMYK_TOOL, "cmyk", "24", "16"], b"")
    seeds["ycck"] = run([CMYK_TOOL, "ycck", "24", "16"], b"")

    with tempfile.NamedTemporaryFile(suffix=".icc") as icc:
        icc.write(fake_icc())
        icc.flush()
        seeds["icc"] = run(["cjpeg", "-icc", icc.name], small)
    base = seeds["420"]
    seeds["icc-two-chunks"] = after_soi(base, *icc_chunks(fake_icc(600), 2))
    seeds["icc-chunks-reversed"] = after_soi(base, *reversed(icc_chunks(fake_icc(600), 2)))
    for orientation in range(1, 9):
        order = "<" if orientation % 2 else ">"
        seeds["exif-orientation-%d" % orientation] = after_soi(
            base, segment(0xE1, exif(order, orientation)))
    seeds["exif-icc-6"] = after_soi(seeds["icc"], segment(0xE1, exif("<", 6)))
    seeds["exif-wide-8"] = after_soi(seeds["wide-1100"], segment(0xE1, exif(">", 8)))
    seeds["jpegtran-rotated"] = run(["jpegtran", "-rotate", "90", "-copy", "all"],
                                    seeds["exif-orientation-6"])
    seeds["jpegtran-progressive"] = run(["jpegtran", "-progressive", "-copy", "all"],
                                        seeds["exif-icc-6"])
    seeds["truncated"] = base[: len(base) // 2]
    seeds["no-eoi"] = base[:-2]
    seeds["header-only"] = base[: base.index(b"\xff\xda")]
    return seeds


def exif_seeds():
    seeds = {"le-6": exif("<", 6), "be-3": exif(">", 3), "long": exif("<", 6, kind=4),
             "count-2": exif("<", 8, count=2), "out-of-range": exif(">", 9),
             "zero": exif("<", 0), "no-header": exif("<", 5)[6:], "empty": b"Exif\x00\x00"}
    # A pointer to an EXIF sub-directory that is the first directory again, and one far away.
    seeds["loop"] = exif("<", 7, extra=[(0x8769, 4, 1, struct.pack("<I", 8))])
    seeds["far-pointer"] = exif(">", 2, extra=[(0x8769, 4, 1, struct.pack(">I", 0xFFFFFF00))])
    seeds["next-ifd-self"] = exif("<", 4, next_ifd=8)
    seeds["many-entries"] = b"Exif\x00\x00II*\x00\x08\x00\x00\x00\xff\xff" + b"\x12\x01" * 20
    return seeds


def manifest(images, title="Trip"):
    def quote(text):
        return json.dumps(text, ensure_ascii=False)
    entries = ",\n".join(
        '    {\n      "id": %s,\n      "originalFilename": %s,\n      "filename": %s,\n'
        '      "orderIndex": %d,\n      "width": 1000,\n      "height": 750,\n'
        '      "decision": "undecided"\n    }' % (quote(i), quote(n), quote(n), k)
        for k, (n, i) in enumerate(images))
    return ('{\n  "version": 1,\n  "galleryId": "0c5b2444-70a0-4932-980d-b4dc0d3f2d4f",\n'
            '  "title": %s,\n  "imageCount": %d,\n  "images": [\n%s\n  ]\n}'
            % (quote(title), len(images), entries)).encode()


def manifest_seeds():
    a = "67e55044-10b1-426f-9247-bb680e5fe0c8"
    b = "0c5b2444-70a0-4932-980d-b4dc0d3f2d4f"
    seeds = {"good": manifest([("a.jpg", a), ("b.jpg", b)])}
    for name, filename in {
        "dot-dot": "../manifest.json", "root": "/", "absolute": "/etc/passwd",
        "nested": "sub/c.jpg", "hidden": ".hidden.jpg", "trailing-slash": "a.jpg/",
        "dot-slash": "./a.jpg", "nul": "a.jpg\0.txt", "control": "a\a\x1b[2J\n.jpg",
        "long": "x" * 300 + ".jpg", "up-link": "up-link.jpg", "out-link": "out-link.jpg",
        "dangling": "dangling.jpg", "subfolder": "sub", "empty": "",
    }.items():
        seeds["name-" + name] = manifest([("a.jpg", a), (filename, b)])
    seeds["duplicate-id-spellings"] = manifest([("a.jpg", a), ("b.jpg", "{" + a.upper() + "}")])
    seeds["bad-id"] = manifest([("a.jpg", "67e55044-10b1-426f-9247-bb680e5fe0c")])
    seeds["no-images"] = b'{"version":1,"images":[]}'
    seeds["images-object"] = b'{"images":{"filename":"a.jpg"}}'
    seeds["id-number"] = b'{"images":[{"filename":"a.jpg","id":7}]}'
    seeds["deep"] = b'{"images":' + b"[" * 200 + b"]" * 200 + b"}"
    seeds["invalid-utf8"] = manifest([("a.jpg", a)])[:-1] + b',"x":"\xc3\x28"}'
    # Structured mode: kStructured, then the texts from the front (a backslash and another byte
    # end one), the choices from the back: image count, then per image "from the table?" and
    # the table index for the name and for the id.
    seeds["structured-good"] = b"\x01" + bytes((2, 1, 1, 1, 0, 1, 0, 1, 2))
    seeds["structured-hostile"] = (b"\x01../\x00evil\\ not-a-uuid\\ Trip\\ "
                                   + bytes((0, 0, 0, 1, 0, 1, 2)))
    return seeds


def uuid_seeds():
    return {"hyphenated": b"67e55044-10b1-426f-9247-bb680e5fe0c8",
            "upper": b"67E55044-10B1-426F-9247-BB680E5FE0C8",
            "simple": b"67e5504410b1426f9247bb680e5fe0c8",
            "braced": b"{67e55044-10b1-426f-9247-bb680e5fe0c8}",
            "urn": b"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
            "hyphen-moved": b"67e5504-410b1-426f-9247-bb680e5fe0c8",
            "non-hex": b"67e55044-10b1-426f-9247-bb680e5fe0cg",
            "short": b"67e55044-10b1", "braced-open": b"{67e55044-10b1-426f-9247-bb680e5fe0c8",
            "nul": b"67e55044-10b1-426f\x00-9247-bb680e5fe0c8"}


def utf8_seeds():
    return {"ascii": b"Holiday 2024.jpg", "accents": "Été à Zürich.jpg".encode(),
            "cjk-emoji": "写真 📷.jpg".encode(), "latin1": "Caf\xe9.jpg".encode("latin-1"),
            "truncated-3": b"\xe2\x82", "ff-ff": b"\xff\xff", "overlong": b"\xc0\xaf\xe0\x80\xaf",
            "surrogate": b"\xed\xa0\x80\xed\xbf\xbf", "above-max": b"\xf4\x90\x80\x80",
            "lone-continuation": b"\x80\xbf", "f5": b"\xf5\x80\x80\x80",
            "truncated-4-end": b"ok\xf0\x9f\x98"}


def http_seeds():
    """Request heads for the session's routes; the token and ids are the fuzzer's own."""
    base = b"/transfer/00112233445566778899aabbccddeeff/"
    image = base + b"images/67e55044-10b1-426f-9247-bb680e5fe0c8.jpg"

    def get(target, fields=b"Host: phone\r\n", method=b"GET", version=b"HTTP/1.1"):
        return method + b" " + target + b" " + version + b"\r\n" + fields + b"\r\n"

    return {"get-landing": get(base), "get-manifest": get(base + b"manifest.json"),
            "get-image": get(image),
            "get-image-2": get(base + b"images/0c5b2444-70a0-4932-980d-b4dc0d3f2d4f.jpg"),
            "head-manifest": get(base + b"manifest.json", method=b"HEAD"),
            "wrong-token": get(b"/transfer/00112233445566778899aabbccddeefe/manifest.json"),
            "post-body": get(base + b"manifest.json", b"Host: phone\r\nContent-Length: 5\r\n",
                             b"POST") + b"hello",
            "chunked": get(base + b"manifest.json",
                           b"Host: phone\r\nTransfer-Encoding: chunked\r\n") + b"0\r\n\r\n",
            "two-hosts": get(base, b"Host: phone\r\nHost: other\r\n"),
            "http10-no-host": get(base + b"manifest.json", b"", version=b"HTTP/1.0"),
            "obs-fold": get(base, b"Host: phone\r\nX-Long: a\r\n  folded\r\n"),
            "huge-header": get(base, b"Host: phone\r\nX-Big: " + b"a" * 9000 + b"\r\n"),
            "pipelined": get(base + b"manifest.json") + get(image),
            "nul-in-target": get(base + b"manifest\x00.json"),
            "percent-token": get(b"/transfer/%30%30112233445566778899aabbccddeeff/manifest.json"),
            "keep-alive-10": get(image, b"Host: phone\r\nConnection: keep-alive\r\n",
                                 version=b"HTTP/1.0")}


def main():
    jpegs = jpeg_seeds()
    for target in ("convert_portable", "bridge_portable", "jpeg_preview"):
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
        for name, data in jpegs.items():
            write(target, name + ".jpg", data)
    for target, seeds in (("exif_orientation", exif_seeds()), ("load_package", manifest_seeds()),
                          ("uuid_parse", uuid_seeds()), ("lossy_utf8", utf8_seeds()),
                          ("http_request", http_seeds())):
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
        for name, data in seeds.items():
            write(target, name, data)
    # Non-JPEG signatures for the sniffing, once each.
    for name, head in {"png": b"\x89PNG\r\n\x1a\n", "gif": b"GIF89a", "webp": b"RIFF\0\0\0\0WEBP",
                       "tiff": b"II*\0", "heic": b"\0\0\0\x18ftypheic", "empty": b""}.items():
        write("convert_portable", "signature-" + name, head + b"\0" * 8)


main()
