#!/usr/bin/env python3
"""Builds the anchor folder of the test flavour.

    make_standins.py <tables.txt> <output folder> <source anchor folder>...

Every row of tables.txt gets a file in <output>/<table>/<file name>: the first source folder's file
for it when there is one (copied unchanged), otherwise a stand-in certificate with the row's file name, common names,
key type, signature algorithm, validity, pathLenConstraint and stored form (DER or PEM text).
Stand-in intermediates are signed by their stand-in (or present) root's key. The private key of every
stand-in is written beside it as <file name>.key (PKCS#8 PEM) so that tests can issue certificates
under it; only the rows listed in tables.txt are ever embedded, never the keys.

The output is the same on every run: keys, serial numbers and ECDSA nonces are derived from the file
name, so a clean build embeds the same bytes. The folder is rebuilt only when the script, the manifest
or a source file changed (a stamp file holds the hash of the inputs).
"""

import datetime
import hashlib
import os
import shutil
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

# file name -> (subject CN, issuer file name or None for a root, key, valid from, valid to, pathLenConstraint)
# Keys: "rsa2048", "rsa4096", "p384", "p521". pathLenConstraint: None leaves it out.
ROOTS = {
    "arkimza-root-ecc-s1.crt": ("ArkSigner ECC Kök Elektronik Sertifika Hizmet Sağlayıcısı S1", "p521", "2023-08-04", "2033-08-04"),
    "arkimza-root-rsa-s1.crt": ("ArkSigner Kök Elektronik Sertifika Hizmet Sağlayıcısı S1", "rsa2048", "2023-06-17", "2033-06-17"),
    "ayyildiz-root.crt": ("AYYILDIZ Kök Sertifika Hizmet Sağlayıcısı Sürüm1", "p384", "2021-06-02", "2031-05-31"),
    "eguven-root-s6.crt": ("E-GUVEN Kok Elektronik Sertifika Hizmet Saglayicisi S6", "rsa2048", "2020-01-08", "2030-01-08"),
    "eguven-root-s7.crt": ("E-GÜVEN Kök Elektronik Sertifika Hizmet Sağlayıcısı S7", "p384", "2020-03-25", "2030-03-23"),
    "eguven-root-s8.crt": ("E-GÜVEN Kök Elektronik Sertifika Hizmet Sağlayıcısı S8", "p384", "2026-05-05", "2036-05-02"),
    "eimzatr-root-v2.crt": ("Eimzatr Kök Sertifika Hizmet Sağlayıcısı - Sürüm 2", "rsa2048", "2018-01-15", "2028-01-15"),
    "eimzatr-root-v3.crt": ("Eimzatr Kök Sertifika Hizmet Sağlayıcısı - Sürüm 3", "p384", "2020-12-07", "2030-12-07"),
    "etugra-root-ecc.crt": ("E-Tugra Certification Authority Root NES ECC v3", "p384", "2020-03-02", "2030-02-28"),
    "etugra-root-rsa.crt": ("E-Tugra Certification Authority Root NES RSA v3", "rsa4096", "2020-03-02", "2030-02-28"),
    "kamusm-kurumsal-root-v2.crt": ("KamuSM Kurumsal Kök Sertifika Hizmet Sağlayıcısı - Sürüm 2", "p384", "2022-08-11", "2042-08-11"),
    "kamusm-mobil-mnes-root-v3.crt": ("Kamu SM Mobil Kök Sertifika Hizmet Sağlayıcısı - Sürüm 2", "rsa2048", "2013-01-17", "2023-01-15"),
    "kamusm-nes-root-v5.crt": ("Kamu SM Kök Sertifika Hizmet Sağlayıcısı - Sürüm 5", "rsa2048", "2013-01-15", "2023-01-13"),
    "kamusm-nes-root-v6.crt": ("Kamu SM Kök Sertifika Hizmet Sağlayıcısı - Sürüm 6", "p384", "2019-08-09", "2029-08-06"),
    "kamusm-nes-root-v7.crt": ("Kamu SM Kök Sertifika Hizmet Sağlayıcısı - Sürüm 7", "p384", "2025-09-24", "2035-09-22"),
    "turktrust-root-h7.crt": ("TÜRKTRUST Elektronik Sertifika Hizmet Sağlayıcısı H7", "p384", "2020-03-05", "2030-03-03"),
    "turktrust-root-h8.crt": ("TÜRKTRUST Elektronik Sertifika Hizmet Sağlayıcısı H8", "p521", "2020-04-09", "2030-04-07"),
    "turktrust-root-h9.crt": ("TÜRKTRUST Elektronik Sertifika Hizmet Sağlayıcısı H9", "p384", "2022-10-31", "2032-10-28"),
}

INTERMEDIATES = {
    "arkimza-subca-ecc-s1.crt": ("ArkSigner E-imza NES ECC Hizmet Sağlayıcısı S1", "arkimza-root-ecc-s1.crt", "p521", "2023-08-04", "2033-08-04", 0),
    "arkimza-subca-rsa-s1.crt": ("ArkSigner Nitelikli Elektronik Hizmet Sağlayıcısı S1", "arkimza-root-rsa-s1.crt", "rsa2048", "2023-07-04", "2033-07-04", 0),
    "ayyildiz-intermediate.crt": ("AYYILDIZ Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı Sürüm1", "ayyildiz-root.crt", "p384", "2021-06-02", "2031-05-31", 0),
    "egmsm-nes-subca-s6.crt": ("EGM NİTELİKLİ ELEKTRONİK SERTİFİKA HİZMETLERİ", "kamusm-nes-root-v6.crt", "p384", "2024-02-20", "2029-08-06", 0),
    "egmsm-nes-subca-s7.crt": ("EGM NİTELİKLİ ELEKTRONİK SERTİFİKA HİZMETLERİ", "kamusm-nes-root-v7.crt", "p384", "2026-06-19", "2035-06-19", 0),
    "eguven-subca-s8.crt": ("E-GÜVEN Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı S8", "eguven-root-s8.crt", "p384", "2026-05-05", "2036-03-28", 0),
    "eguven-subca-s6.crt": ("E-GUVEN Nitelikli Elektronik Sertifika Hizmet Saglayicisi S6", "eguven-root-s6.crt", "rsa2048", "2020-01-15", "2029-12-04", None),
    "eguven-subca-s7.crt": ("E-GÜVEN Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı S7", "eguven-root-s7.crt", "p384", "2020-03-25", "2030-02-16", 0),
    "eimzatr-subca-v2.crt": ("Eimzatr Sertifika Hizmet Sağlayıcısı - Sürüm 2", "eimzatr-root-v2.crt", "rsa2048", "2018-01-16", "2028-01-15", 0),
    "eimzatr-subca-v3.crt": ("Eimzatr Sertifika Hizmet Sağlayıcısı - Sürüm 3", "eimzatr-root-v3.crt", "p384", "2021-01-14", "2030-12-07", 0),
    "etugra-subca-ecc.crt": ("E-Tuğra Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı ECC v3", "etugra-root-ecc.crt", "p384", "2020-03-02", "2030-02-28", 0),
    "etugra-subca-rsa.crt": ("E-Tuğra Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı RSA v3", "etugra-root-rsa.crt", "rsa2048", "2020-03-02", "2030-02-28", 0),
    "kamusm-kurumsal-subca-v2.crt": ("Mali Mühür Elektronik Sertifika Hizmet Sağlayıcısı - Sürüm 3", "kamusm-kurumsal-root-v2.crt", "p384", "2023-09-28", "2033-09-28", 0),
    "kamusm-mobil-mnes-subca-v3.crt": ("KamuSM Mobil Elektronik Sertifika Hizmet Sağlayıcısı - Sürüm 3", "kamusm-mobil-mnes-root-v3.crt", "rsa2048", "2013-07-25", "2023-01-15", 0),
    "kamusm-nes-subca-v5.crt": ("Kamu Elektronik Sertifika Hizmet Sağlayıcısı - Sürüm 5", "kamusm-nes-root-v5.crt", "rsa2048", "2013-03-08", "2023-01-13", 0),
    "kamusm-nes-subca-v6.crt": ("Kamu Elektronik Sertifika Hizmet Sağlayıcısı - Sürüm 6", "kamusm-nes-root-v6.crt", "p384", "2020-01-03", "2029-08-06", 0),
    "kamusm-nes-subca-v7.crt": ("Kamu Elektronik Sertifika Hizmet Sağlayıcısı - Sürüm 7", "kamusm-nes-root-v7.crt", "p384", "2026-06-19", "2035-09-22", 0),
    "kamusm-mobil-mnes-subca-v4.crt": ("Mobil Elektronik Sertifika Hizmet Sağlayıcısı - Sürüm 4", "kamusm-nes-root-v6.crt", "p384", "2021-03-19", "2029-08-06", 0),
    "kamusm-emuhur-subca-v1.crt": ("E-Mühür Sertifika Hizmet Sağlayıcısı - Sürüm 1", "kamusm-nes-root-v6.crt", "p384", "2020-11-20", "2029-08-06", 0),
    "turkcell-mobil-nes-ecc-s7.crt": ("Turkcell Mobil NES Hizmet Sağlayıcısı S7", "eguven-root-s7.crt", "p384", "2020-03-25", "2030-02-16", 0),
    "turktelekom-mobil-nes-ecc-s7.crt": ("Avea Mobil NES Hizmet Sağlayıcısı S7", "eguven-root-s7.crt", "p384", "2020-03-25", "2030-02-16", 0),
    "turktrust-subca-h7.crt": ("TÜRKTRUST Nitelikli Elektronik Sertifika Hizmetleri H7", "turktrust-root-h7.crt", "p384", "2020-03-05", "2030-02-01", 0),
    "turktrust-subca-h8.crt": ("TÜRKTRUST Nitelikli Elektronik Sertifika Hizmetleri H8", "turktrust-root-h8.crt", "p521", "2020-04-09", "2030-03-08", 0),
}

# Some providers' common names run past the 64 characters X.520 suggests; the stand-ins keep them whole.
warnings.filterwarnings("ignore", message="Attribute's length")

# Marks every stand-in as such in its subject, so none can pass for a provider's certificate.
STANDIN_OU = "Test stand-in, not a provider certificate"


class Stream:
    """SHA-256 in counter mode over a label: the deterministic bytes behind keys, serials and primes."""

    def __init__(self, label):
        self.seed = hashlib.sha256(b"dravik anchor stand-in\0" + label.encode()).digest()
        self.counter = 0

    def take(self, n):
        out = b""
        while len(out) < n:
            out += hashlib.sha256(self.seed + self.counter.to_bytes(8, "big")).digest()
            self.counter += 1
        return out[:n]


class Curve:
    """A NIST prime curve (a = -3) for the deterministic ECDSA below."""

    def __init__(self, named, p, b, gx, gy, n):
        self.named, self.p, self.b, self.g, self.n = named, p, b, (gx, gy), n

    def add(self, P, Q):
        if P is None:
            return Q
        if Q is None:
            return P
        p = self.p
        if P[0] == Q[0]:
            if (P[1] + Q[1]) % p == 0:
                return None
            lam = (3 * P[0] * P[0] - 3) * pow(2 * P[1], -1, p) % p
        else:
            lam = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
        x = (lam * lam - P[0] - Q[0]) % p
        return x, (lam * (P[0] - x) - P[1]) % p

    def mul(self, k, P):
        R = None
        while k:
            if k & 1:
                R = self.add(R, P)
            P = self.add(P, P)
            k >>= 1
        return R


CURVES = {
    "p384": Curve(ec.SECP384R1(),
                  int("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff", 16),
                  int("b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef", 16),
                  int("aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7", 16),
                  int("3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f", 16),
                  int("ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973", 16)),
    "p521": Curve(ec.SECP521R1(), 2 ** 521 - 1,
                  int("0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00", 16),
                  int("00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66", 16),
                  int("011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650", 16),
                  int("01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409", 16)),
}


def der_int(v):
    body = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return b"\x02" + der_len(len(body)) + body


def der_len(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der_split(data):
    """The elements of a DER SEQUENCE's content, each as its whole encoding."""
    def header(at):
        first = data[at + 1]
        if first < 0x80:
            return 2, first
        n = first & 0x7F
        return 2 + n, int.from_bytes(data[at + 2:at + 2 + n], "big")
    hl, length = header(0)
    at, out = hl, []
    while at < hl + length:
        h, n = header(at)
        out.append(data[at:at + h + n])
        at += h + n
    return out


def ecdsa_sign_deterministic(key, digest_alg, tbs):
    """ECDSA over `tbs` with a nonce derived from the key and the message, so equal inputs give equal bytes."""
    curve = next(c for c in CURVES.values() if c.named.name == key.curve.name)
    d = key.private_numbers().private_value
    h = hashes.Hash(digest_alg)
    h.update(tbs)
    digest = h.finalize()
    e = int.from_bytes(digest, "big")
    excess = len(digest) * 8 - curve.n.bit_length()
    if excess > 0:
        e >>= excess
    counter = 0
    while True:
        seed = d.to_bytes(66, "big") + digest + counter.to_bytes(4, "big")
        k = int.from_bytes(hashlib.sha512(b"nonce\0" + seed).digest() + hashlib.sha512(b"more\0" + seed).digest(),
                           "big") % (curve.n - 1) + 1
        r = curve.mul(k, curve.g)[0] % curve.n
        s = pow(k, -1, curve.n) * (e + r * d) % curve.n
        if r and s:
            break
        counter += 1
    body = der_int(r) + der_int(s)
    return b"\x30" + der_len(len(body)) + body


SMALL_PRIMES = [p for p in range(3, 2000) if all(p % d for d in range(2, int(p ** 0.5) + 1))]


def probably_prime(n):
    if any(n % p == 0 for p in SMALL_PRIMES):
        return n in SMALL_PRIMES
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def rsa_prime(stream, bits, e):
    while True:
        # Top two bits set so that the product has exactly 2 * bits bits; odd.
        n = int.from_bytes(stream.take(bits // 8), "big") | (3 << (bits - 2)) | 1
        if (n - 1) % e != 0 and probably_prime(n):
            return n


def make_key(kind, label):
    stream = Stream(label)
    if kind.startswith("rsa"):
        bits, e = int(kind[3:]), 65537
        while True:
            p, q = rsa_prime(stream, bits // 2, e), rsa_prime(stream, bits // 2, e)
            if p != q:
                break
        if p < q:
            p, q = q, p
        d = pow(e, -1, (p - 1) * (q - 1))
        numbers = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p),
                                        rsa.RSAPublicNumbers(e, p * q))
        return numbers.private_key()
    curve = CURVES[kind]
    scalar = int.from_bytes(stream.take(80), "big") % (curve.n - 1) + 1
    return ec.derive_private_key(scalar, curve.named)


def signing_hash(key):
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return hashes.SHA512() if key.curve.key_size == 521 else hashes.SHA384()
    return hashes.SHA256()


def day(text, end=False):
    d = datetime.datetime.strptime(text, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    return d.replace(hour=23, minute=59, second=59) if end else d


def subject(cn):
    return x509.Name([
        x509.NameAttribute(NameOID.COUNTRY_NAME, "TR"),
        x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, STANDIN_OU),
        x509.NameAttribute(NameOID.COMMON_NAME, cn, _validate=False),
    ])


def build(file_name, cn, key, issuer_name, issuer_key, valid_from, valid_to, path_len):
    serial = int.from_bytes(Stream("serial " + file_name).take(16), "big") >> 1 | 1
    ca_key_usage = x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                                 data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                                 encipher_only=False, decipher_only=False)
    builder = (x509.CertificateBuilder()
               .subject_name(subject(cn))
               .issuer_name(issuer_name if issuer_name is not None else subject(cn))
               .public_key(key.public_key())
               .serial_number(serial)
               .not_valid_before(day(valid_from))
               .not_valid_after(day(valid_to, end=True))
               .add_extension(x509.BasicConstraints(ca=True, path_length=path_len), critical=True)
               .add_extension(ca_key_usage, critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False))
    if issuer_key is not None:
        builder = builder.add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), critical=False)
    signer = issuer_key if issuer_key is not None else key
    cert = builder.sign(signer, signing_hash(signer))
    if not isinstance(signer, ec.EllipticCurvePrivateKey):
        return cert  # PKCS#1 v1.5 signatures are deterministic already
    # The library's ECDSA nonce is random: sign the same to-be-signed part again with a derived nonce.
    tbs, alg, _ = der_split(cert.public_bytes(serialization.Encoding.DER))
    signature = ecdsa_sign_deterministic(signer, signing_hash(signer), tbs)
    signer.public_key().verify(signature, tbs, ec.ECDSA(signing_hash(signer)))
    bits = b"\x03" + der_len(len(signature) + 1) + b"\x00" + signature
    body = tbs + alg + bits
    return x509.load_der_x509_certificate(b"\x30" + der_len(len(body)) + body)


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def read_manifest(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            rows.append((fields[0], fields[1], len(fields) > 2 and fields[2] == "pem"))
    return rows


def find_present(sources, rows):
    present = {}
    for table, name, _ in rows:
        for source in sources:
            p = os.path.join(source, table, name)
            if os.path.isfile(p) and os.path.getsize(p) > 0:
                present[(table, name)] = p
                break
    return present


def inputs_hash(manifest, rows, present):
    h = hashlib.sha256()
    for path in (os.path.abspath(__file__), manifest):
        with open(path, "rb") as f:
            h.update(f.read())
    for table, name, _ in rows:
        h.update(f"{table}/{name}\0".encode())
        if (table, name) in present:
            with open(present[(table, name)], "rb") as f:
                h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    manifest, out, sources = argv[1], argv[2], argv[3:]
    rows = read_manifest(manifest)
    present = find_present(sources, rows)
    stamp = os.path.join(out, ".inputs")
    digest = inputs_hash(manifest, rows, present)
    if os.path.isfile(stamp) and open(stamp).read() == digest:
        return 0
    if os.path.isdir(out):
        shutil.rmtree(out)

    # Roots first: a stand-in intermediate needs its root's name and key.
    roots = {}  # file name -> (Name, private key or None)
    for table, name, _ in rows:
        if table != "embedded_tr_roots" or (table, name) not in present:
            continue
        with open(present[(table, name)], "rb") as f:
            data = f.read()
        cert = (x509.load_pem_x509_certificate(data) if data.lstrip().startswith(b"-----BEGIN")
                else x509.load_der_x509_certificate(data))
        roots[name] = (cert.subject, None)

    made = []
    for table, name, pem in sorted(rows, key=lambda r: r[0] != "embedded_tr_roots"):
        os.makedirs(os.path.join(out, table), exist_ok=True)
        target = os.path.join(out, table, name)
        if (table, name) in present:
            shutil.copyfile(present[(table, name)], target)
            continue
        if table == "embedded_tr_roots" and name in ROOTS:
            cn, kind, valid_from, valid_to = ROOTS[name]
            key = make_key(kind, name)
            cert = build(name, cn, key, None, None, valid_from, valid_to, None)
            roots[name] = (cert.subject, key)
        elif table == "embedded_sub_cas" and name in INTERMEDIATES:
            cn, root, kind, valid_from, valid_to, path_len = INTERMEDIATES[name]
            issuer_name, issuer_key = roots.get(root, (None, None))
            if issuer_key is None:
                # The real root is present but its key is not ours: this intermediate cannot be made.
                sys.stderr.write(f"make_standins: {name} left out, its root {root} is not a stand-in\n")
                continue
            key = make_key(kind, name)
            cert = build(name, cn, key, issuer_name, issuer_key, valid_from, valid_to, path_len)
        else:
            # Rows of our own or international tables are always present in the tree.
            sys.stderr.write(f"make_standins: no stand-in known for {table}/{name}\n")
            continue
        encoding = serialization.Encoding.PEM if pem else serialization.Encoding.DER
        write(target, cert.public_bytes(encoding))
        write(target + ".key", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                 serialization.NoEncryption()))
        made.append(name)

    write(stamp, digest.encode())
    print(f"make_standins: {len(rows)} rows, {len(made)} stand-in(s) made in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
