"""Reads the Reader export files with independent parsers and prints what they hold as JSON.

  read_reader_exports.py opml FILE       {"etree": outline tree, "listparser": feeds, "title": head title}
  read_reader_exports.py bookmarks FILE  {"html5lib": [[section, href, text]...], "htmlparser": the same}

A parser's refusal is printed as {"error": "..."}; a well-formed file never gives one.
"""
import html.parser
import json
import sys
import xml.etree.ElementTree as ET


def outlines(element):
    return [{"attributes": [[k, v] for k, v in child.attrib.items()], "children": outlines(child)}
            for child in element.findall("outline")]


def read_opml(path):
    root = ET.parse(path).getroot()
    import listparser
    parsed = listparser.parse(path)
    if parsed.bozo:
        return {"error": "listparser: %s" % parsed.bozo_exception}
    return {
        "etree": {"tag": root.tag, "version": root.get("version"), "outlines": outlines(root.find("body"))},
        "title": root.find("head/title").text,
        "listparser": [[feed["title"], feed["url"], sorted(feed["tags"])] for feed in parsed.feeds],
    }


def html5lib_links(path):
    import html5lib
    with open(path, "rb") as f:
        parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
        document = parser.parse(f)
    links = []
    section = None
    for element in document.iter():
        if element.tag == "h3":
            section = "".join(element.itertext())
        elif element.tag == "a":
            links.append([section, element.get("href"), "".join(element.itertext())])
    return links


class LinkCollector(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.section = None
        self.inside = None
        self.text = ""

    def handle_starttag(self, tag, attrs):
        if tag in ("h3", "a"):
            self.inside = (tag, dict(attrs).get("href"))
            self.text = ""

    def handle_endtag(self, tag):
        if self.inside and tag == self.inside[0]:
            if tag == "h3":
                self.section = self.text
            else:
                self.links.append([self.section, self.inside[1], self.text])
            self.inside = None

    def handle_data(self, data):
        if self.inside:
            self.text += data


def read_bookmarks(path):
    collector = LinkCollector()
    with open(path, encoding="utf-8") as f:
        collector.feed(f.read())
    collector.close()
    return {"html5lib": html5lib_links(path), "htmlparser": collector.links}


def main():
    mode, path = sys.argv[1], sys.argv[2]
    try:
        result = read_opml(path) if mode == "opml" else read_bookmarks(path)
    except Exception as e:  # a refusal is the answer, not a crash of the reader
        result = {"error": "%s: %s" % (type(e).__name__, e)}
    sys.stdout.write(json.dumps(result, ensure_ascii=False))


main()
