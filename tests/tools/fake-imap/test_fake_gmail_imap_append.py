"""The fake's writing side, as a restore uses it: APPEND with flags and date, labels added
with UID STORE X-GM-LABELS, messages found by Message-ID (SEARCH HEADER and X-GM-RAW), and a
fault on APPEND."""
import imaplib
import unittest

from fakeimap_support import Fake, cleanup

ALL_MAIL = '"[Gmail]/All Mail"'
MESSAGE = b"Message-ID: <restored-1@example.com>\r\nSubject: back\r\n\r\nHello\r\n"


def uid_search(m, *criteria):
    typ, data = m.uid("SEARCH", *criteria)
    assert typ == "OK", (typ, data)
    return [int(x) for x in data[0].split()]


class AppendTest(unittest.TestCase):
    def setUp(self):
        self.fake = Fake({"messages": [{"raw": "Message-ID: <old@example.com>\r\nSubject: old\r\n\r\nx\r\n",
                                        "labels": ["Work"]}]})
        self.addCleanup(self.fake.stop)
        self.m = self.fake.imap()
        self.addCleanup(self.m.logout)

    def summary(self, uid):
        return next(s for s in self.fake.control({"op": "messages"})["messages"] if s["uid"] == uid)

    def test_append_to_all_mail_then_labels(self):
        typ, data = self.m.append(ALL_MAIL, r"(\Seen \Flagged)", '"05-Mar-2021 09:07:03 +0000"', MESSAGE)
        self.assertEqual(typ, "OK")
        code = self.m.response("APPENDUID")[1][0].split()
        uid = int(code[1])
        self.assertEqual(self.summary(uid)["labels"], ["\\Starred"])   # All Mail adds no label
        self.assertEqual(self.summary(uid)["flags"], ["\\Seen", "\\Flagged"])

        self.m.select(ALL_MAIL)
        self.assertEqual(uid_search(self.m, "HEADER", "Message-ID", "<restored-1@example.com>"), [uid])
        self.assertEqual(uid_search(self.m, "HEADER", "Message-ID", "restored-1"), [uid])   # a substring
        self.assertEqual(uid_search(self.m, "X-GM-RAW", '"rfc822msgid:restored-1@example.com"'), [uid])
        self.assertEqual(uid_search(self.m, "X-GM-RAW", '"rfc822msgid:<restored-1@example.com>"'), [uid])
        self.assertEqual(uid_search(self.m, "X-GM-RAW", '"rfc822msgid:restored-2@example.com"'), [])

        typ, data = self.m.uid("STORE", str(uid), "+X-GM-LABELS.SILENT", r'("\\Inbox" Work "Entw&APw-rfe")')
        self.assertEqual((typ, data), ("OK", [None]))   # .SILENT: no FETCH answer
        self.assertEqual(sorted(self.summary(uid)["labels"]), sorted(["\\Inbox", "Work", "Entw&APw-rfe", "\\Starred"]))
        typ, data = self.m.fetch("2", "(UID INTERNALDATE)")
        self.assertIn(b'INTERNALDATE "05-Mar-2021 09:07:03 +0000"', data[0])
        # The new labels are views of the same message.
        self.m.select("INBOX")
        self.assertEqual(len(uid_search(self.m, "HEADER", "Message-ID", "restored-1")), 1)

    def test_append_to_a_label_folder_gives_the_label(self):
        self.assertEqual(self.m.append("Work", None, None, MESSAGE)[0], "OK")
        uid = int(self.m.response("APPENDUID")[1][0].split()[1])
        self.assertEqual(self.fake.control({"op": "messages", "folder": "Work"})["messages"][-1]["uid"], uid)

    def test_refusals(self):
        self.assertEqual(self.m.append('"No Such Label"', None, None, MESSAGE)[0], "NO")
        self.m.select(ALL_MAIL, readonly=True)
        self.assertEqual(self.m.uid("STORE", "1", "+X-GM-LABELS", "(Work)")[0], "NO")
        with self.assertRaises(imaplib.IMAP4.error):   # BAD: only rfc822msgid: is understood
            self.m.uid("SEARCH", "X-GM-RAW", '"from:bob"')
        self.fake.control({"op": "fault", "type": "no", "command": "APPEND", "nth": 2})
        results = [self.m.append(ALL_MAIL, None, None, MESSAGE)[0] for _ in range(3)]
        self.assertEqual(results, ["OK", "NO", "OK"])
        self.assertEqual(len(self.fake.control({"op": "messages"})["messages"]), 3)


def tearDownModule():
    cleanup()


if __name__ == "__main__":
    unittest.main()
