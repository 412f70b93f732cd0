#!/usr/bin/python3
# lxml's reading of each file given: one line per file, "OK " and the Base64 of its canonical XML 1.0 form
# (without comments), or "ERR " and lxml's error. Nothing declared is fetched or expanded.
import base64
import sys

from lxml import etree

parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False, huge_tree=False)
for path in sys.argv[1:]:
    try:
        doc = etree.parse(path, parser)
        c14n = etree.tostring(doc, method="c14n", exclusive=False, with_comments=False)
        print("OK " + base64.b64encode(c14n).decode("ascii"))
    except Exception as e:  # every refusal is one answer: not read
        print("ERR " + str(e).replace("\n", " ")[:200])
