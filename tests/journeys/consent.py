#!/usr/bin/env python3
"""What a user's browser does on the sign-in page: loads it, presses one of its
buttons (with the form's other fields as the page set them, and any field=value
given after the decision) and follows the redirects, to the program's loopback
listener. Prints the status and the text of the page it lands on."""
import html.parser
import sys
import urllib.parse
import urllib.request


class Form(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = attrs.get("action", "")
        elif tag == "input" and attrs.get("type") == "hidden" and "name" in attrs:
            self.fields[attrs["name"]] = attrs.get("value", "")


def main():
    url, decision, *extra = sys.argv[1:]
    with urllib.request.urlopen(url, timeout=60) as page:
        form = Form()
        form.feed(page.read().decode("utf-8"))
    if form.action is None:
        sys.exit("the sign-in page has no form")
    fields = dict(form.fields, decision=decision)
    fields.update(pair.split("=", 1) for pair in extra)
    target = urllib.parse.urljoin(url, form.action)
    try:
        with urllib.request.urlopen(target, urllib.parse.urlencode(fields).encode(), timeout=60) as answer:
            print(answer.status)
            print(answer.read().decode("utf-8", "replace"))
    except urllib.error.HTTPError as error:
        print(error.code)
        print(error.read().decode("utf-8", "replace"))


if __name__ == "__main__":
    main()
