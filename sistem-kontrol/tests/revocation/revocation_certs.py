#!/usr/bin/env python3
"""Writes test certificates with chosen OCSP and CRL URLs: argv[1] is an output folder, argv[2] a JSON list of
{"name", "ocsp": [urls], "crl": [urls], "ca": bool}; each certificate goes to <folder>/<name>.der."""
import datetime
import json
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import AuthorityInformationAccessOID, NameOID

out, specs = sys.argv[1], json.loads(sys.argv[2])
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.now(datetime.timezone.utc)
for spec in specs:
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, spec["name"])])
    b = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
         .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
         .not_valid_after(now + datetime.timedelta(days=30)))
    b = b.add_extension(x509.BasicConstraints(ca=spec.get("ca", False), path_length=None), critical=True)
    if spec.get("ocsp"):
        b = b.add_extension(x509.AuthorityInformationAccess(
            [x509.AccessDescription(AuthorityInformationAccessOID.OCSP, x509.UniformResourceIdentifier(u))
             for u in spec["ocsp"]]), critical=False)
    if spec.get("crl"):
        b = b.add_extension(x509.CRLDistributionPoints(
            [x509.DistributionPoint([x509.UniformResourceIdentifier(u)], None, None, None) for u in spec["crl"]]),
            critical=False)
    cert = b.sign(key, hashes.SHA256())
    with open(f"{out}/{spec['name']}.der", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.DER))
