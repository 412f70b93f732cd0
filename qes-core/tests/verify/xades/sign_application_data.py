#!/usr/bin/env python3
"""Writes a detached XAdES signature whose data reference has no URI attribute, as signers do that leave the
data to the application (XMLDSig 4.4.3.1): a ds:Signature root, the data reference digesting the given file's
bytes, a SignedProperties reference naming the signer by SigningCertificateV2, RSA-SHA256 over exclusive C14N.

With "enveloped" last, the signature is placed inside a document instead, and the reference without URI carries an
enveloped-signature transform and the digest of that document without the signature: what a signer writes who
means the document around it, which XMLDSig leaves to the application all the same.

usage: sign_application_data.py KEY.pem CERT.pem DATA OUT.xml [enveloped]
"""
import base64
import hashlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from lxml import etree

DS = "http://www.w3.org/2000/09/xmldsig#"
XADES = "http://uri.etsi.org/01903/v1.3.2#"
EXC = "http://www.w3.org/2001/10/xml-exc-c14n#"
SHA256 = "http://www.w3.org/2001/04/xmlenc#sha256"


def b64(data):
    return base64.b64encode(data).decode()


def c14n(element):
    return etree.tostring(element, method="c14n", exclusive=True, with_comments=False)


def sub(parent, ns, name, attrs=None, text=None):
    el = etree.SubElement(parent, "{%s}%s" % (ns, name), attrs or {})
    if text is not None:
        el.text = text
    return el


def main(key_path, cert_path, data_path, out_path, shape="detached"):
    key = serialization.load_pem_private_key(open(key_path, "rb").read(), password=None)
    cert = x509.load_pem_x509_certificate(open(cert_path, "rb").read())
    cert_der = cert.public_bytes(serialization.Encoding.DER)
    data = open(data_path, "rb").read()
    ec_key = isinstance(key, ec.EllipticCurvePrivateKey)
    method = "ecdsa-sha256" if ec_key else "rsa-sha256"

    sig = etree.Element("{%s}Signature" % DS, {"Id": "sig"}, nsmap={"ds": DS})
    signed_info = sub(sig, DS, "SignedInfo")
    sub(signed_info, DS, "CanonicalizationMethod", {"Algorithm": EXC})
    sub(signed_info, DS, "SignatureMethod", {"Algorithm": "http://www.w3.org/2001/04/xmldsig-more#" + method})
    data_ref = sub(signed_info, DS, "Reference", {"Id": "r-data"})
    document = None
    if shape == "enveloped":
        document = etree.Element("{urn:belge}belge", nsmap={None: "urn:belge"})
        sub(document, "urn:belge", "veri", text="Belge içeriği: ödeme 1000 TL")
        data = etree.tostring(document, method="c14n", exclusive=False, with_comments=False)
        sub(sub(data_ref, DS, "Transforms"), DS, "Transform",
            {"Algorithm": "http://www.w3.org/2000/09/xmldsig#enveloped-signature"})
    sub(data_ref, DS, "DigestMethod", {"Algorithm": SHA256})
    sub(data_ref, DS, "DigestValue", text=b64(hashlib.sha256(data).digest()))
    sp_ref = sub(signed_info, DS, "Reference",
                 {"URI": "#sp", "Type": "http://uri.etsi.org/01903#SignedProperties"})
    transforms = sub(sp_ref, DS, "Transforms")
    sub(transforms, DS, "Transform", {"Algorithm": EXC})
    sub(sp_ref, DS, "DigestMethod", {"Algorithm": SHA256})
    sp_digest = sub(sp_ref, DS, "DigestValue")
    value = sub(sig, DS, "SignatureValue")
    key_info = sub(sig, DS, "KeyInfo")
    sub(sub(key_info, DS, "X509Data"), DS, "X509Certificate", text=b64(cert_der))

    obj = sub(sig, DS, "Object")
    qp = etree.SubElement(obj, "{%s}QualifyingProperties" % XADES, {"Target": "#sig"}, nsmap={"xades": XADES})
    sp = sub(qp, XADES, "SignedProperties", {"Id": "sp"})
    ssp = sub(sp, XADES, "SignedSignatureProperties")
    sub(ssp, XADES, "SigningTime", text="2026-01-01T00:00:00Z")
    cert_digest = sub(sub(sub(ssp, XADES, "SigningCertificateV2"), XADES, "Cert"), XADES, "CertDigest")
    sub(cert_digest, DS, "DigestMethod", {"Algorithm": SHA256})
    sub(cert_digest, DS, "DigestValue", text=b64(hashlib.sha256(cert_der).digest()))
    sdop = sub(sp, XADES, "SignedDataObjectProperties")
    dof = sub(sdop, XADES, "DataObjectFormat", {"ObjectReference": "#r-data"})
    sub(dof, XADES, "MimeType", text="text/plain")

    if document is not None:
        document.append(sig)
    sp_digest.text = b64(hashlib.sha256(c14n(sp)).digest())
    canonical = c14n(signed_info)
    if ec_key:
        from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
        r, s = decode_dss_signature(key.sign(canonical, ec.ECDSA(hashes.SHA256())))
        size = (key.curve.key_size + 7) // 8
        value.text = b64(r.to_bytes(size, "big") + s.to_bytes(size, "big"))
    else:
        value.text = b64(key.sign(canonical, padding.PKCS1v15(), hashes.SHA256()))
    with open(out_path, "wb") as out:
        out.write(etree.tostring(sig if document is None else document, xml_declaration=True, encoding="UTF-8"))


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    main(*sys.argv[1:])
