# Sourced by the fixture scripts: approved_pki "NAME" makes, in the current folder, a root (root.key, root.pem)
# and a signer under it (leaf.key, leaf.pem, leaf.der) named "NAME Kok" and "NAME Imzaci", and approves the
# root in the data folder of $HOME as the user would.
approved_pki() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj "/C=TR/CN=$1 Kok" -days 3650 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/C=TR/CN=$1 Imzaci" >/dev/null 2>&1
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' > leaf.ext
  openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 -extfile leaf.ext \
    -out leaf.pem >/dev/null 2>&1
  openssl x509 -in leaf.pem -outform DER -out leaf.der
  mkdir -p "$HOME/.dravik-qes/trusted-roots"
  cp root.pem "$HOME/.dravik-qes/trusted-roots/root.pem"
  printf '%s root.pem\n' "$(openssl x509 -in root.pem -outform DER | sha256sum | cut -d' ' -f1)" \
    > "$HOME/.dravik-qes/trusted-roots.approved"
}
