#!/bin/sh
# The folder benchmark's corpus: 32 PAdES files of 1 to 20 MB signed by the engine (pades-bench with a
# software key, over the unsigned WORK/in-<MB>.pdf made beforehand), 16 attached CAdES and 16 enveloped XAdES files, all by one signer whose root is approved in
# the data folder of $HOME.
#   folder_corpus.sh WORK DOCS PADES_BENCH
set -e
W="$1"; D="$2"; BENCH="$3"
mkdir -p "$W" "$D"
cd "$W"
q() { "$@" >/dev/null 2>&1; }
. "$(dirname "$0")/../../zavi-ruzed/tests/tools/approved_pki.sh"
approved_pki Kiyas

i=0
while [ $i -lt 32 ]; do
  mb=$(( i % 20 + 1 ))
  "$BENCH" --key leaf.key --cert leaf.der --in "in-$mb.pdf" --out "$D/pades-$(printf %02d $i).pdf" >/dev/null
  i=$((i + 1))
done

head -c 1048576 /dev/urandom | base64 > content.txt
DIGEST=$(openssl dgst -sha256 -binary leaf.der | base64 -w0)
DS=http://www.w3.org/2000/09/xmldsig#
EXC=http://www.w3.org/2001/10/xml-exc-c14n#
SHA=http://www.w3.org/2001/04/xmlenc#sha256
i=0
while [ $i -lt 16 ]; do
  n=$(printf %02d $i)
  printf 'kayit %s\n' "$n" >> content.txt
  q openssl cms -sign -binary -cades -nodetach -md sha256 -in content.txt -signer leaf.pem -inkey leaf.key -outform DER \
    -out "$D/cades-$n.p7m"
  printf '%s' "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<belge xmlns=\"urn:belge\"><veri>Kayit $n</veri>
<ds:Signature xmlns:ds=\"$DS\" Id=\"sig\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"$EXC\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"$DS""enveloped-signature\"/><ds:Transform Algorithm=\"$EXC\"/></ds:Transforms><ds:DigestMethod Algorithm=\"$SHA\"/><ds:DigestValue/></ds:Reference><ds:Reference URI=\"#sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:Transforms><ds:Transform Algorithm=\"$EXC\"/></ds:Transforms><ds:DigestMethod Algorithm=\"$SHA\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#sig\"><xades:SignedProperties Id=\"sp\"><xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"$SHA\"/><ds:DigestValue>$DIGEST</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature></belge>
" > xades.tmpl
  q xmlsec1 --sign --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties --privkey-pem leaf.key,leaf.pem \
    --output "$D/xades-$n.xml" xades.tmpl
  i=$((i + 1))
done
