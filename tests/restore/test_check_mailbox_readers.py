"""check_mailbox_readers.py against small Maildirs and mbox files written here: a sound one reads
without a problem, and each fault a real reader trips on is reported, so that a restore test
that passes through the checker has been read by Dovecot and notmuch indeed."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mailbox_readers  # noqa: E402

ONE = b'From: a@example.org\nMessage-ID: <1@example.org>\nSubject: one\n\nFrom here on\n>From there\nbye\n'
TWO = b'From: b@example.org\nMessage-ID: <2@example.org>\nSubject: two\n\ncaf\xe9\n'
THREE = b'From: c@example.org\nMessage-ID: <3@example.org>\nSubject: three\n\nthird\n'
# Dovecot's pager format parts its records with a form feed line; a body may hold one, and a
# record's first lines after it.
FOUR = (b'From: d@example.org\nMessage-ID: <4@example.org>\nSubject: four\n\npage one\n\f\n'
        b'uid: 9\nflags: \nsize.physical: 3\ntext:\n\f\nlatin \xe9t\xe9\n')
# The server's messages: bytes to (All Mail UID, Maildir flag letters, internal date).
SERVER = {ONE: (1, 'FS', 1700000000), TWO: (2, 'PR', 1700000600), THREE: (3, '', 1700001200), FOUR: (4, 'S', 1700001800)}
SEPARATORS = {ONE: b'From a@example.org Tue Nov 14 22:13:20 2023\n', TWO: b'From b@example.org Tue Nov 14 22:23:20 2023\n',
              FOUR: b'From d@example.org Tue Nov 14 22:43:20 2023\n'}


def mboxrd(message):
    return b''.join(b'>' + line if line.lstrip(b'>').startswith(b'From ') else line for line in message.splitlines(True))


class MailboxReaders(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='tdw-readers-test-')
        self.addCleanup(shutil.rmtree, self.folder)

    def maildir(self, files):
        """A Maildir of {(folder, file name): (bytes, modification time)}."""
        root = os.path.join(self.folder, 'Maildir')
        for (folder, name), (data, mtime) in files.items():
            cur = os.path.join(root, folder, 'cur')
            for part in ('cur', 'new', 'tmp'):
                os.makedirs(os.path.join(root, folder, part), exist_ok=True)
            with open(os.path.join(cur, name), 'wb') as f:
                f.write(data)
            os.utime(os.path.join(cur, name), (mtime, mtime))
        return root

    def mbox(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def sound_maildir(self):
        return {('', '1700000000.R1Q1.host:2,FS'): (ONE, 1700000000),
                ('', '1700001800.R5Q5.host:2,S'): (FOUR, 1700001800),
                ('.Entw&APw-rfe.R&-D', '1700000600.R2Q2.host:2,PR'): (TWO, 1700000600),
                ('.Entw&APw-rfe.R&-D', '1700000000.R3Q3.host:2,FS'): (ONE, 1700000000)}

    @unittest.skipUnless(shutil.which('doveadm') and shutil.which('notmuch'), 'Dovecot (dovecot-core) or notmuch is not installed')
    def test_maildir(self):
        sound = self.sound_maildir()
        read = check_mailbox_readers.read('maildir', self.maildir(sound), SERVER)
        self.assertEqual(read['problems'], [])
        self.assertEqual({name: sorted(uids) for name, uids in read['mailboxes'].items()}, {'': [1, 4], 'Entw&APw-rfe.R&-D': [1, 2]})
        self.assertEqual(read['notmuch_files'], 4)

        faults = [
            ('a flag left out (notmuch: passed)', {('', '1700000600.R2Q2.host:2,R'): (TWO, 1700000600)}, 'notmuch: 1700000600.R2Q2.host:2,R (UID 2)'),
            ('a flag left out (Dovecot: \\Flagged)', {('', '1700000000.R1Q1.host:2,S'): (ONE, 1700000000)}, 'dovecot: INBOX uid 1 (UID 1): flags'),
            ('a flag left out of a copy', {('', '1700000000.R1Q1.host:2,FS'): (ONE, 1700000000), ('', '1700001800.R5Q5.host:2,S'): (FOUR, 1700001800),
                                           ('.Work', '1700000000.R3Q3.host:2,F'): (ONE, 1700000000)}, 'dovecot: Work uid 1 (UID 1): flags'),
            ('the file not dated by the internal date', {('', '1700000000.R1Q1.host:2,FS'): (ONE, 1700000099)}, 'dovecot: INBOX uid 1 (UID 1): received'),
            ('a folder named in UTF-8', {('.Entwürfe', '1700000600.R2Q2.host:2,PR'): (TWO, 1700000600)}, "dovecot: lists no mailbox for 'Entwürfe'"),
            ('a folder named with a bare &', {('.R&D', '1700000600.R2Q2.host:2,PR'): (TWO, 1700000600)}, "dovecot: lists no mailbox for 'R&D'"),
            ('bytes of no server message', {('', '1700001200.R4Q4.host:2,'): (THREE + b'changed\n', 1700001200)}, 'dovecot: INBOX uid 1: bytes of no server message'),
            ('a byte changed after a form feed', {('', '1700000000.R1Q1.host:2,FS'): (ONE, 1700000000),
                                                  ('', '1700001800.R5Q5.host:2,S'): (FOUR[:-2] + b'e\n', 1700001800)}, 'dovecot: INBOX uid 2: bytes of no server message'),
        ]
        for name, files, problem in faults:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.folder, 'Maildir'), ignore_errors=True)
                read = check_mailbox_readers.read('maildir', self.maildir(files), SERVER)
                self.assertTrue(any(p.startswith(problem) for p in read['problems']), read['problems'])

    @unittest.skipUnless(shutil.which('doveadm'), 'Dovecot (dovecot-core) is not installed')
    def test_mbox(self):
        sound = b''.join(SEPARATORS[m] + mboxrd(m) + b'\n' for m in (ONE, TWO, FOUR))
        lone = self.mbox('Work.mbox', sound)
        read = check_mailbox_readers.read('mbox', lone, SERVER)
        self.assertEqual((read['problems'], read['mailboxes']), ([], {'': [1, 2, 4]}))
        # A folder of them, named in UTF-8 as the export names them.
        os.mkdir(os.path.join(self.folder, 'export'))
        shutil.copy(lone, os.path.join(self.folder, 'export', 'Entwürfe & Co.mbox'))
        read = check_mailbox_readers.read('mbox', os.path.join(self.folder, 'export'), SERVER)
        self.assertEqual((read['problems'], read['mailboxes']), ([], {'Entwürfe & Co.mbox': [1, 2, 4]}))

        faults = [
            ('"From " lines not quoted', SEPARATORS[ONE] + ONE + b'\n' + SEPARATORS[TWO] + TWO + b'\n', 'bytes of no server message'),
            ('no empty line before a separator', SEPARATORS[ONE] + mboxrd(ONE) + SEPARATORS[TWO] + mboxrd(TWO) + b'\n', 'bytes of no server message'),
            ('a separator not of the internal date', SEPARATORS[TWO].replace(b'22:23:20', b'22:23:21') + mboxrd(TWO) + b'\n', 'received 2023-11-14 22:23:21'),
        ]
        for name, data, problem in faults:
            with self.subTest(name):
                read = check_mailbox_readers.read('mbox', self.mbox('Fault.mbox', data), SERVER)
                self.assertTrue(any(problem in p for p in read['problems']), read['problems'])


if __name__ == '__main__':
    unittest.main()
