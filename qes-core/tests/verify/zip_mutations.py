#!/usr/bin/env python3
# Test helper: rewrites a ZIP archive into the crafted forms that extractors read in more than one way (or
# harmless variations that every reader reads alike), and shows an archive as Python's zipfile extracts it.
#   zip_mutations.py make BASE OUTDIR [TARGET]   writes OUTDIR/<case>.zip and prints "<case>\t<accept|refuse>"
#                                                  per case; TARGET (default: the first file member) is the
#                                                  member whose content the crafted forms replace
#   zip_mutations.py view ARCHIVE                prints zipfile's members as "<hex name>\t<hex bytes>" lines,
#                                                  or "ERROR <text>"
import binascii
import os
import struct
import sys
import unicodedata
import zipfile
import zlib

ALTERED = "DEĞİŞTİRİLMİŞ İÇERİK: ödeme 1.000.000 TL, REDDİNE, IPTAL".encode()


class Member:
    def __init__(self):
        self.name = b""
        self.flags = 0
        self.method = 0
        self.crc = 0
        self.csize = 0
        self.usize = 0
        self.data = b""  # the compressed bytes
        self.local_extra = b""
        self.central_extra = b""
        self.comment = b""
        self.descriptor = b""
        self.time = 0
        self.date = 0x21
        self.version = 20
        self.made_by = 20
        self.attrs = 0
        # lies written into the local header only
        self.local = {}


def parse(raw):
    end = raw.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset, comment_len = struct.unpack("<HIIH", raw[end + 10:end + 22])
    members = []
    pos = cd_offset
    for _ in range(count):
        (sig, made_by, version, flags, method, time, date, crc, csize, usize, nlen, elen, clen, _disk, _iattr,
         attrs, offset) = struct.unpack("<IHHHHHHIIIHHHHHII", raw[pos:pos + 46])
        m = Member()
        m.made_by, m.version, m.flags, m.method, m.time, m.date = made_by, version, flags, method, time, date
        m.crc, m.csize, m.usize, m.attrs = crc, csize, usize, attrs
        m.name = raw[pos + 46:pos + 46 + nlen]
        m.central_extra = raw[pos + 46 + nlen:pos + 46 + nlen + elen]
        m.comment = raw[pos + 46 + nlen + elen:pos + 46 + nlen + elen + clen]
        lnlen, lelen = struct.unpack("<HH", raw[offset + 26:offset + 30])
        m.local_extra = raw[offset + 30 + lnlen:offset + 30 + lnlen + lelen]
        start = offset + 30 + lnlen + lelen
        m.data = raw[start:start + csize]
        if flags & 8:
            tail = raw[start + csize:start + csize + 16]
            m.descriptor = tail[:16] if tail[:4] == b"PK\x07\x08" else tail[:12]
        members.append(m)
        pos += 46 + nlen + elen + clen
    return members, raw[end + 22:end + 22 + comment_len]


def local_header(m):
    described = m.flags & 8
    fields = {
        "flags": m.flags, "method": m.method,
        "crc": 0 if described else m.crc, "csize": 0 if described else m.csize, "usize": 0 if described else m.usize,
        "name": m.name, "extra": m.local_extra,
    }
    fields.update(m.local)
    return (struct.pack("<IHHHHHIIIHH", 0x04034B50, m.version, fields["flags"], fields["method"], m.time, m.date,
                        fields["crc"], fields["csize"], fields["usize"], len(fields["name"]), len(fields["extra"]))
            + fields["name"] + fields["extra"])


def central_header(m, offset):
    return (struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, m.made_by, m.version, m.flags, m.method, m.time, m.date,
                        m.crc, m.csize, m.usize, len(m.name), len(m.central_extra), len(m.comment), 0, 0, m.attrs,
                        offset) + m.name + m.central_extra + m.comment)


def end_record(count, cd_size, cd_offset, comment):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_offset, len(comment)) + comment


def write(members, comment=b"", prefix=b"", gap_after=None, gap=b"", shift_offsets=True):
    """The archive bytes; `prefix` before the first entry (offsets counted from the file's start when
    `shift_offsets`), `gap` after member number `gap_after`."""
    out = bytearray(prefix)
    offsets = []
    for i, m in enumerate(members):
        offsets.append(len(out) if shift_offsets else len(out) - len(prefix))
        out += local_header(m) + m.data + m.descriptor
        if gap_after == i:
            out += gap
    cd_offset = len(out) if shift_offsets else len(out) - len(prefix)
    directory = b"".join(central_header(m, o) for m, o in zip(members, offsets))
    out += directory + end_record(len(members), len(directory), cd_offset, comment)
    return bytes(out)


def stored(name, data, **fields):
    m = Member()
    m.name = name
    m.data = data
    m.crc = zlib.crc32(data)
    m.csize = m.usize = len(data)
    for k, v in fields.items():
        setattr(m, k, v)
    return m


def deflated(name, data):
    m = stored(name, b"")
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    m.data = c.compress(data) + c.flush()
    m.method = 8
    m.crc = zlib.crc32(data)
    m.csize, m.usize = len(m.data), len(data)
    return m


def copy(m):
    n = Member()
    n.__dict__.update({k: (dict(v) if isinstance(v, dict) else v) for k, v in m.__dict__.items()})
    return n


def unicode_path(name, real_name):
    body = b"\x01" + struct.pack("<I", zlib.crc32(real_name)) + name
    return struct.pack("<HH", 0x7075, len(body)) + body


def cases(raw, target_name):
    members, comment = parse(raw)
    files = [m for m in members if not m.name.endswith(b"/")]
    target = next((m for m in files if m.name == target_name), files[0]) if target_name else files[0]
    ti = members.index(target)
    out = {}

    out["untouched"] = ("accept", write(members, comment))
    out["comment"] = ("accept", write(members, b"Bu arsiv yorumu zararsizdir."))
    harmless = [copy(m) for m in members]
    harmless[ti].central_extra += struct.pack("<HH", 0xCAFE, 0)
    harmless[ti].local_extra += struct.pack("<HH", 0xCAFE, 0)
    out["harmless extra"] = ("accept", write(harmless, comment))
    same_path = [copy(m) for m in members]
    same_path[ti].central_extra += unicode_path(target.name, target.name)
    same_path[ti].local_extra += unicode_path(target.name, target.name)
    out["unicode path, same name"] = ("accept", write(same_path, comment))
    described = [copy(m) for m in members]
    d = described[ti]
    d.flags |= 8
    d.descriptor = struct.pack("<IIII", 0x08074B50, d.crc, d.csize, d.usize)
    out["truthful descriptor"] = ("accept", write(described, comment))

    # 1. Two central directories: the end record's offset names the first, the one just before it (where
    # readers that trust the size look) names another content under the target's name.
    altered = stored(target.name, ALTERED)
    body = write(members + [altered], comment)
    parsed, _ = parse(body)
    offsets, pos = [], 0
    for m in parsed:
        offsets.append(pos)
        pos += len(local_header(m)) + len(m.data) + len(m.descriptor)
    first = b"".join(central_header(m, o) for m, o in zip(parsed[:-1], offsets[:-1]))
    second_members = [m if i != ti else parsed[-1] for i, m in enumerate(parsed[:-1])]
    second_offsets = [offsets[i] if i != ti else offsets[-1] for i in range(len(parsed) - 1)]
    second = b"".join(central_header(m, o) for m, o in zip(second_members, second_offsets))
    entries = body[:pos]
    out["two directories"] = ("refuse", entries + first + second +
                              end_record(len(members), len(second), pos, comment))

    # 2. A count below the directory's records: one more record names the target again.
    extra_rec = write(members + [altered], comment)
    end = extra_rec.rfind(b"PK\x05\x06")
    out["count below the records"] = ("refuse", extra_rec[:end + 8] + struct.pack("<HH", len(members), len(members))
                                      + extra_rec[end + 12:])

    # 3. A local header that disagrees with its central record.
    if target.method == 0:
        grown = [copy(m) for m in members]
        g = grown[ti]
        g.data = target.data + b" EK METIN"
        g.local = {"csize": len(g.data), "usize": len(g.data), "crc": zlib.crc32(g.data)}
        out["local sizes"] = ("refuse", write(grown, comment))
    for field, value in (("crc", target.crc ^ 1), ("flags", target.flags | 0x800), ("method", 8 - target.method)):
        lying = [copy(m) for m in members]
        lying[ti].local = {field: value}
        out["local " + field] = ("refuse", write(lying, comment))

    # 4. A Unicode Path extra field that renames a member (the target's content shown under another name, or an
    # unsigned member shown under the target's name).
    renamed = [copy(m) for m in members] + [stored(b"imzasiz.txt", ALTERED)]
    renamed[-1].central_extra = unicode_path(target.name, b"imzasiz.txt")
    renamed[-1].local_extra = unicode_path(target.name, b"imzasiz.txt")
    out["unicode path renames"] = ("refuse", write(renamed, comment))

    # 5. A ZIP64 record and locator at the place ZIP64 readers look (the last record's comment ends there).
    z64 = [copy(m) for m in members]
    z64[-1].comment = b"\0" * 76  # room for the ZIP64 end record (56 bytes) and its locator (20)
    body = write(z64, comment)
    end = body.rfind(b"PK\x05\x06")
    cd_size, cd_offset = struct.unpack("<II", body[end + 12:end + 20])
    record_at = end - 76
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(members), len(members), cd_size, cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)
    body = body[:record_at] + record + locator + body[end:]
    out["zip64 locator"] = ("refuse", body)
    zip64_extra = [copy(m) for m in members]
    zip64_extra[ti].central_extra += struct.pack("<HHQQ", 0x0001, 16, target.usize, target.csize)
    out["zip64 extra"] = ("refuse", write(zip64_extra, comment))

    # 6. Names that extract onto the target: "./", a case twin, a backslash, "//", trailing dots.
    folder, _, leaf = target.name.rpartition(b"/")
    twins = {
        "dot slash twin": b"./" + target.name,
        "case twin": target.name.upper() if target.name.upper() != target.name else target.name.lower(),
        "trailing dot twin": target.name + b".",
        "double slash twin": (folder + b"//" + leaf) if folder else b"//" + target.name,
        "backslash twin": (folder + b"\\" + leaf) if folder else b".\\" + target.name,
    }
    for label, twin in twins.items():
        out[label] = ("refuse", write(members + [stored(twin, ALTERED)], comment))
    nfc = unicodedata.normalize("NFC", "Karar-ö.txt").encode()
    nfd = unicodedata.normalize("NFD", "Karar-ö.txt").encode()
    out["nfc and nfd twins"] = ("refuse", write(members + [stored(nfc, b"bir"), stored(nfd, ALTERED)], comment))
    out["duplicate name"] = ("refuse", write(members + [stored(target.name, ALTERED)], comment))
    out["file and folder"] = ("refuse", write(members + [stored(target.name + b"/ek.txt", ALTERED)], comment))

    # The other refusals of the reader.
    for label, name in (("climbing name", b"../disari.txt"), ("absolute name", b"/etc/disari.txt"),
                        ("drive letter", b"C:/disari.txt"), ("nul in name", b"ek\0.txt")):
        out[label] = ("refuse", write(members + [stored(name, ALTERED)], comment))
    out["bytes before"] = ("refuse", write(members, comment, prefix=b"MZ kendi acilan arsiv " * 4))
    out["bytes before, offsets unshifted"] = ("refuse", write(members, comment, prefix=b"ON EK" * 7, shift_offsets=False))
    out["bytes between"] = ("refuse", write(members, comment, gap_after=0, gap=ALTERED))
    out["bytes after the end"] = ("refuse", write(members, comment) + ALTERED)
    out["end record in the comment"] = ("refuse", write(members, b"yorum" + end_record(0, 0, 0, b"")))
    # A record pointing at a local header hidden inside another member's stored data.
    hidden = stored(b"gizli.txt", ALTERED)
    body = write(members + [stored(b"tasiyici.bin", local_header(hidden) + hidden.data)], comment)
    end = body.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset = struct.unpack("<HII", body[end + 10:end + 20])
    directory = body[cd_offset:cd_offset + cd_size] + central_header(hidden, body.find(local_header(hidden)))
    out["overlapping members"] = ("refuse", body[:cd_offset] + directory +
                                  end_record(count + 1, len(directory), cd_offset, comment))
    unreadable = [copy(m) for m in members]
    unreadable[ti].central_extra += b"\x01\x02\x03"
    out["unreadable extra"] = ("refuse", write(unreadable, comment))
    lying = [copy(m) for m in members]
    lying[ti].flags |= 8
    lying[ti].descriptor = struct.pack("<IIII", 0x08074B50, target.crc ^ 0xFF, target.csize, target.usize)
    out["lying descriptor"] = ("refuse", write(lying, comment))
    if target.method == 0 and target.data:
        flipped = [copy(m) for m in members]
        flipped[ti].data = bytes([target.data[0] ^ 0x20]) + target.data[1:]
        out["stored crc mismatch"] = ("refuse", write(flipped, comment))
    deflated_member = next((m for m in files if m.method == 8), None)
    if deflated_member is not None:
        di = members.index(deflated_member)
        padded = [copy(m) for m in members]
        padded[di].data = deflated_member.data + ALTERED
        padded[di].csize = len(padded[di].data)
        out["bytes after the deflate stream"] = ("refuse", write(padded, comment))
    return out


def main():
    if sys.argv[1] == "view":
        try:
            with zipfile.ZipFile(sys.argv[2]) as z:
                for info in z.infolist():
                    raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                    print(binascii.hexlify(raw).decode() + "\t" + binascii.hexlify(z.read(info)).decode())
        except Exception as e:  # noqa: BLE001 - any failure is the oracle's refusal
            print("ERROR " + type(e).__name__ + ": " + str(e).replace("\n", " "))
        return
    raw = open(sys.argv[2], "rb").read()
    target = sys.argv[4].encode() if len(sys.argv) > 4 else None
    os.makedirs(sys.argv[3], exist_ok=True)
    for i, (label, (expect, body)) in enumerate(cases(raw, target).items()):
        with open(os.path.join(sys.argv[3], "%02d.zip" % i), "wb") as f:
            f.write(body)
        print("%02d.zip\t%s\t%s" % (i, expect, label))


if __name__ == "__main__":
    main()
