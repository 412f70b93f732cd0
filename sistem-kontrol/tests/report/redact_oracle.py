# The redaction written a second time with Python's re, for the differential
# test: the patterns exactly as the system check defines them (the unquoted DN
# value without the possessive rewrite), each input a hex line on stdin, each
# result a hex line on stdout.
import re
import sys

URL_CREDENTIAL = re.compile(r'(?i)\b([a-z][a-z0-9+.\-]*://)[^/\s@]+@')
USER_FOLDER = re.compile(r'(?i)\b(?P<prefix>users|home)(?P<sep1>[/\\]+)[^/\\]+(?P<suffix>[/\\]+)')
FILE_NAME = re.compile(
    r'(?P<sep>[/\\]+)(?:[^/\\()\[\]]|\([^/\\()\[\]]*\)|\[[^/\\()\[\]]*\]){1,120}'
    r'\.(?P<ext>(?=[0-9]{0,7}[A-Za-z])[A-Za-z0-9]{1,8})\b')
USER_PATH_DIGITS = re.compile(
    r'(?i)(?P<head>\b(?:users|home)[/\\]+<user>[/\\]+(?:[^/\\\n]+[/\\]+)*?)'
    r'(?P<name>[^/\\\n:;<>"]{1,120})\.(?P<ext>[0-9]{1,8})\b')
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


def lone_brackets_neutral(text):
    opens = [i for i, c in enumerate(text) if c in '([']
    closes = [i for i, c in enumerate(text) if c in ')]']
    first_open = opens[0] if opens else len(text)
    last_close = closes[-1] if closes else -1
    out = []
    for i, c in enumerate(text):
        if (c in '([' and i > last_close) or (c in ')]' and i < first_open):
            out.append('!')
        else:
            out.append(c)
    return ''.join(out)


def file_name(text):
    neutral = lone_brackets_neutral(text)
    out = []
    copied = 0
    for m in FILE_NAME.finditer(neutral):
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
    text = USER_PATH_DIGITS.sub(lambda m: m.group('head') + '<file>.' + m.group('ext'), text)
    text = EMAIL.sub('<e-posta>', text)
    text = DN_ATTRIBUTE.sub(lambda m: m.group('k') + '=<gizli>', text)
    return redact_ids(text)


for line in sys.stdin:
    source = bytes.fromhex(line.strip()).decode('utf-8')
    print(report_redact(source).encode('utf-8').hex())
