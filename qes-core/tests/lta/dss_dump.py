#!/usr/bin/env python3
"""Reads a PDF's document security store and signatures the way an outside tool sees them (qpdf's JSON).

    dss_dump.py <file.pdf> <output folder>

Writes every /Certs, /CRLs and /OCSPs stream of the catalog's /DSS to <output>/<kind>-<i>.der and prints one
line per item ("cert <path>", "crl <path>", "ocsp <path>"), one line per VRI key ("vri <KEY>", in qpdf's key order), and one line per
signature in file order: "sig <SHA-1 of the trimmed CMS, upper case>" or "dts <i> <covered bytes path> <token path>".
"""

import hashlib
import json
import os
import subprocess
import sys


def main():
    pdf, out = sys.argv[1], sys.argv[2]
    parsed = json.loads(subprocess.run(["qpdf", "--json=2", pdf], capture_output=True, check=True).stdout)
    objects = parsed["qpdf"][1]

    def value(ref):
        obj = objects["obj:" + ref]
        return obj["value"] if "value" in obj else obj["stream"]["dict"]

    def resolve(v):
        return value(v) if isinstance(v, str) and v.endswith(" R") else v

    catalog = resolve(objects["trailer"]["value"]["/Root"])
    dss = resolve(catalog.get("/DSS", {}))
    for key, kind in (("/Certs", "cert"), ("/CRLs", "crl"), ("/OCSPs", "ocsp")):
        for i, ref in enumerate(resolve(dss.get(key, []))):
            data = subprocess.run(["qpdf", "--show-object=" + ref.split()[0], "--raw-stream-data", pdf],
                                  capture_output=True, check=True).stdout
            path = os.path.join(out, "%s-%d.der" % (kind, i))
            with open(path, "wb") as f:
                f.write(data)
            print(kind, path)
    for key in resolve(dss.get("/VRI", {})):
        print("vri", key[1:])

    data = open(pdf, "rb").read()
    signatures = []
    for name, obj in objects.items():
        v = obj.get("value") if isinstance(obj, dict) else None
        if isinstance(v, dict) and "/ByteRange" in v and "/Contents" in v:
            signatures.append((v["/ByteRange"], v))
    signatures.sort(key=lambda s: s[0][1])
    dts = 0
    for br, v in signatures:
        der = bytes.fromhex(data[br[1] + 1:br[2] - 1].decode())
        if der[1] < 0x80:
            n = der[1] + 2
        else:
            k = der[1] & 0x7F
            n = int.from_bytes(der[2:2 + k], "big") + 2 + k
        cms = der[:n]
        if v.get("/Type") == "/DocTimeStamp" or v.get("/SubFilter") == "/ETSI.RFC3161":
            covered = os.path.join(out, "dts-%d.bin" % dts)
            token = os.path.join(out, "dts-%d.der" % dts)
            with open(covered, "wb") as f:
                f.write(data[br[0]:br[0] + br[1]] + data[br[2]:br[2] + br[3]])
            with open(token, "wb") as f:
                f.write(cms)
            print("dts", dts, covered, token)
            dts += 1
        else:
            print("sig", hashlib.sha1(cms).hexdigest().upper())


if __name__ == "__main__":
    main()
