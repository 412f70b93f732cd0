#!/usr/bin/env python3
"""A detached CMS signature as many PDF tools write it: signed attributes with the older ESS signingCertificate
(v1, SHA-1 certHash over the certificate's DER) and no signingCertificateV2, made with asn1crypto and cryptography.

    cms_sign_v1.py DATA KEY_PEM CERT_PEM OUT [--hash-of CERT_PEM] [--break-value]

--hash-of names another certificate in the certHash; --break-value flips one bit of the signature value's last byte.
"""
import datetime
import hashlib
import sys

from asn1crypto import cms, core, pem, tsp, x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa


def _pem_to_der(data):
    if pem.detect(data):
        _, _, der = pem.unarmor(data)
        return der
    return data


def main(argv):
    args = argv[1:]
    hash_of = None
    break_value = False
    if "--hash-of" in args:
        at = args.index("--hash-of")
        hash_of = args[at + 1]
        del args[at:at + 2]
    if "--break-value" in args:
        args.remove("--break-value")
        break_value = True
    data_path, key_path, cert_path, out_path = args
    with open(data_path, "rb") as f:
        data = f.read()
    with open(key_path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    with open(cert_path, "rb") as f:
        cert = x509.Certificate.load(_pem_to_der(f.read()))
    named = cert
    if hash_of:
        with open(hash_of, "rb") as f:
            named = x509.Certificate.load(_pem_to_der(f.read()))

    signing_certificate = tsp.SigningCertificate({
        "certs": [tsp.ESSCertID({
            "cert_hash": hashlib.sha1(named.dump()).digest(),
            "issuer_serial": {
                "issuer": [x509.GeneralName(name="directory_name", value=named.issuer)],
                "serial_number": named.serial_number,
            },
        })],
    })
    signed_attrs = cms.CMSAttributes([
        cms.CMSAttribute({"type": "content_type", "values": ["data"]}),
        cms.CMSAttribute({"type": "signing_time",
                          "values": [cms.Time({"utc_time": core.UTCTime(datetime.datetime.now(datetime.timezone.utc))})]}),
        cms.CMSAttribute({"type": "message_digest", "values": [hashlib.sha256(data).digest()]}),
        cms.CMSAttribute({"type": "signing_certificate", "values": [signing_certificate]}),
    ])
    to_sign = signed_attrs.dump(force=True)
    if isinstance(key, rsa.RSAPrivateKey):
        value = key.sign(to_sign, padding.PKCS1v15(), hashes.SHA256())
        signature_algorithm = {"algorithm": "rsassa_pkcs1v15"}
    elif isinstance(key, ec.EllipticCurvePrivateKey):
        value = key.sign(to_sign, ec.ECDSA(hashes.SHA256()))
        signature_algorithm = {"algorithm": "sha256_ecdsa"}
    else:
        raise SystemExit("cms_sign_v1.py: only RSA and EC keys")
    if break_value:
        # The last byte: inside an RSA value, and the last byte of s in an ECDSA value, so the value stays well
        # formed and only fails to verify. The middle byte is, for some lengths of r and s, the tag of s.
        value = value[:-1] + bytes([value[-1] ^ 0x01])

    signer = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier({"issuer_and_serial_number": cms.IssuerAndSerialNumber({
            "issuer": cert.issuer, "serial_number": cert.serial_number})}),
        "digest_algorithm": {"algorithm": "sha256"},
        "signed_attrs": signed_attrs,
        "signature_algorithm": signature_algorithm,
        "signature": value,
    })
    signed_data = cms.SignedData({
        "version": "v1",
        "digest_algorithms": [{"algorithm": "sha256"}],
        "encap_content_info": {"content_type": "data"},
        "certificates": [cert],
        "signer_infos": [signer],
    })
    info = cms.ContentInfo({"content_type": "signed_data", "content": signed_data})
    with open(out_path, "wb") as f:
        f.write(info.dump())


if __name__ == "__main__":
    main(sys.argv)
