#!/bin/sh
# Makes the mixed folder of the folder verification tests: a test PKI whose root is approved in the data
# folder of $HOME, PAdES files signed by the engine on a SoftHSM2 token, CAdES, XAdES, ASiC-S and ASiC-E,
# each also with one byte changed after signing, and files that are no signature at all.
#   mixed_folder.sh WORK DOCS PADES_BENCH
set -e
W="$1"; D="$2"; BENCH="$3"
cd "$W"
q() { "$@" >/dev/null 2>&1; }
. "$(dirname "$0")/../tools/approved_pki.sh"
approved_pki Deneme

# One byte of a file changed in place: the first occurrence of $2 becomes $3 (same length).
flip() { python3 -c "import sys; p=sys.argv[1]; b=open(p,'rb').read(); i=b.index(sys.argv[2].encode()); open(p,'wb').write(b[:i]+sys.argv[3].encode()+b[i+len(sys.argv[3]):])" "$1" "$2" "$3"; }

# PAdES: the signer's key and certificate on a token of its own, signed through sealrunner.
mkdir -p hsm/tokens
printf 'directories.tokendir = %s/hsm/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$W" > hsm/softhsm2.conf
export SOFTHSM2_CONF="$W/hsm/softhsm2.conf"
q softhsm2-util --init-token --free --label Kart --so-pin 5678 --pin 1234
openssl pkcs8 -topk8 -nocrypt -in leaf.key -out leaf.p8
q softhsm2-util --import leaf.p8 --token Kart --label Imzaci --id 01 --pin 1234
q pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --token-label Kart --login --pin 1234 --write-object leaf.der \
  --type cert --id 01 --label Imzaci
# The signing child loads only the module the settings pin, by its real path and digest.
MOD=$(readlink -f /usr/lib/softhsm/libsofthsm2.so)
printf '{"pkcs11_module_path":"%s","pkcs11_module_sha256":"%s"}\n' "$MOD" "$(sha256sum "$MOD" | cut -d' ' -f1)" \
  > "$HOME/.dravik-qes/config.json"
printf '1234' | "$BENCH" --module "$MOD" --in plain.pdf --out "$D/pades.pdf" >/dev/null
cp "$D/pades.pdf" "$D/pades-degisik.pdf"
flip "$D/pades-degisik.pdf" "Imzali sayfa" "Imzali sayfA"

# CAdES: x.pdf signed detached beside it (one row), y.pdf changed after its signature, attached .p7m.
cp plain.pdf "$D/x.pdf"
q openssl cms -sign -binary -cades -md sha256 -in "$D/x.pdf" -signer leaf.pem -inkey leaf.key -outform DER -out "$D/x.pdf.p7s"
cp plain.pdf "$D/y.pdf"
q openssl cms -sign -binary -cades -md sha256 -in "$D/y.pdf" -signer leaf.pem -inkey leaf.key -outform DER -out "$D/y.pdf.p7s"
flip "$D/y.pdf" "Imzali sayfa" "Imzali sayfA"
printf 'Ek belge: 1000 TL\n' > ek.txt
q openssl cms -sign -binary -cades -nodetach -md sha256 -in ek.txt -signer leaf.pem -inkey leaf.key -outform DER -out "$D/ek.p7m"
cp "$D/ek.p7m" "$D/ek-degisik.p7m"
flip "$D/ek-degisik.p7m" "1000" "9000"

# XAdES: enveloped, and detached inside ASiC-E; the signer named by SigningCertificateV2.
DIGEST=$(openssl dgst -sha256 -binary leaf.der | base64 -w0)
DS=http://www.w3.org/2000/09/xmldsig#
EXC=http://www.w3.org/2001/10/xml-exc-c14n#
SHA=http://www.w3.org/2001/04/xmlenc#sha256
QP="<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#sig\"><xades:SignedProperties Id=\"sp\"><xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"$SHA\"/><ds:DigestValue>$DIGEST</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>"
SI="<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"$EXC\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
SPREF="<ds:Reference URI=\"#sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:Transforms><ds:Transform Algorithm=\"$EXC\"/></ds:Transforms><ds:DigestMethod Algorithm=\"$SHA\"/><ds:DigestValue/></ds:Reference>"
TAIL="</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>"
printf '%s' "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<belge xmlns=\"urn:belge\"><veri>Tutar 1000 TL</veri>
<ds:Signature xmlns:ds=\"$DS\" Id=\"sig\">$SI<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"$DS""enveloped-signature\"/><ds:Transform Algorithm=\"$EXC\"/></ds:Transforms><ds:DigestMethod Algorithm=\"$SHA\"/><ds:DigestValue/></ds:Reference>$SPREF$TAIL$QP</ds:Signature></belge>
" > xades.tmpl
IDS="--id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties"
q xmlsec1 --sign $IDS --privkey-pem leaf.key,leaf.pem --output "$D/belge.xml" xades.tmpl
cp "$D/belge.xml" "$D/belge-degisik.xml"
flip "$D/belge-degisik.xml" "1000" "9000"

printf 'ASiC verisi: 1000 TL\n' > veri.txt
printf '%s' "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\"><ds:Signature xmlns:ds=\"$DS\" Id=\"sig\">$SI<ds:Reference URI=\"veri.txt\"><ds:DigestMethod Algorithm=\"$SHA\"/><ds:DigestValue/></ds:Reference>$SPREF$TAIL$QP</ds:Signature></asic:XAdESSignatures>
" > asice.tmpl
q xmlsec1 --sign $IDS --url-map:veri.txt "$W/veri.txt" --privkey-pem leaf.key,leaf.pem --output signatures001.xml asice.tmpl
q openssl cms -sign -binary -cades -md sha256 -in veri.txt -signer leaf.pem -inkey leaf.key -outform DER -out signature.p7s
cp veri.txt veri-degisik.txt
flip veri-degisik.txt "1000" "9000"
python3 - "$D" <<'PY'
import sys, zipfile
d = sys.argv[1]
def container(name, mimetype, data, signature_name, signature):
    with zipfile.ZipFile(d + '/' + name, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), mimetype)
        z.write(data, 'veri.txt', compress_type=zipfile.ZIP_DEFLATED)
        z.write(signature, signature_name, compress_type=zipfile.ZIP_DEFLATED)
container('paket.asice', 'application/vnd.etsi.asic-e+zip', 'veri.txt', 'META-INF/signatures001.xml', 'signatures001.xml')
container('paket-degisik.asice', 'application/vnd.etsi.asic-e+zip', 'veri-degisik.txt', 'META-INF/signatures001.xml', 'signatures001.xml')
container('tek.asics', 'application/vnd.etsi.asic-s+zip', 'veri.txt', 'META-INF/signature.p7s', 'signature.p7s')
container('tek-degisik.asics', 'application/vnd.etsi.asic-s+zip', 'veri-degisik.txt', 'META-INF/signature.p7s', 'signature.p7s')
# A zip bomb: 1 GiB of zeros in a few MB, under an accepted name.
with zipfile.ZipFile(d + '/bomba.asice', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.etsi.asic-e+zip')
    with z.open('veri.bin', 'w', force_zip64=True) as f:
        chunk = bytes(1 << 24)
        for _ in range(64):
            f.write(chunk)
PY

# Not signatures, or not listed at all.
printf 'bu bir PDF degil' > "$D/bozuk.pdf"
: > "$D/bos.pdf"
printf 'silinecek' > "$D/silinecek.pdf"
truncate -s 629145601 "$D/buyuk.pdf"
truncate -s 52428801 "$D/buyuk.eyp"
mkdir -p "$D/alt.pdf"
cp "$D/pades.pdf" "$D/alt.pdf/ic.pdf"
cp "$D/pades.pdf" "$D/d.pdfx"
cp "$D/tek.asics" "$D/x.zip"
