# The redaction written a second time with Python's re, for the differential
# test: the patterns exactly as the system check defines them (the unquoted DN
# value without the possessive rewrite), each input a hex line on stdin, each
# result a hex line on stdout.
import re
import sys

URL_CREDENTIAL = re.compile(r'(?i)\b([a-z][a-z0-9+.\-]*://)[^/\s@]+@')
USER_FOLDER = re.compile(r'(?i)\b(?P<prefix>users|home)(?P<sep1>[/\\]+)[^/\\]+(?P<suffix>[/\\]+)')
FILE_NAME = re.compile(r'(?P<sep>[/\\]+)[^/\\]{1,120}\.(?P<ext>[A-Za-z0-9]{1,8})\b')
EMAIL = re.compile(r'[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}')
DN_ATTRIBUTE = re.compile(
    r'(?i)\b(?P<k>CN|SERIALNUMBER|GIVENNAME|GN|G|SURNAME|SN|TITLE|T|OU|UID|PSEUDONYM|EMAILADDRESS|E|'
    r'(?:OID\.)?2\.5\.4\.(?:3|4|5|11|12|42|65)|(?:OID\.)?1\.2\.840\.113549\.1\.9\.1)'
    r'\s*=\s*(?:"(?:[^"\\]|\\.)*"|(?:\\.|[^,;+/\n\\])+)')
ID_PREFIXES = ('PNOTR-', 'TINTR-', 'IDCTR-')


def ascii_upper(text):
    return ''.join(chr(ord(c) - 32) if 'a' <= c <= 'z' else c for c in text)


def redact_ids(text):
    def mask(m):
        before = ascii_upper(text[max(0, m.start() - 6):m.start()])
        if len(m.group(0)) >= 10 or before in ID_PREFIXES:
            return '*' * len(m.group(0))
        return m.group(0)
    return re.sub(r'[0-9]+', mask, text)


def file_name(text):
    out = []
    copied = 0
    for m in FILE_NAME.finditer(text):
        out.append(text[copied:m.start()])
        if m.group('sep') == '//' and m.start() > 0 and text[m.start() - 1] == ':':
            out.append(m.group(0))
        else:
            out.append(m.group('sep') + '<file>.' + m.group('ext'))
        copied = m.end()
    out.append(text[copied:])
    return ''.join(out)


def report_redact(text):
    text = URL_CREDENTIAL.sub(lambda m: m.group(1) + '<gizli>@', text)
    text = USER_FOLDER.sub(lambda m: m.group('prefix') + m.group('sep1') + '<user>' + m.group('suffix'), text)
    text = file_name(text)
    text = EMAIL.sub('<e-posta>', text)
    text = DN_ATTRIBUTE.sub(lambda m: m.group('k') + '=<gizli>', text)
    return redact_ids(text)


for line in sys.stdin:
    source = bytes.fromhex(line.strip()).decode('utf-8')
    print(report_redact(source).encode('utf-8').hex())
