#!/usr/bin/env python3
"""Reads a restored Maildir or mbox with real mail programs and checks it against the fake Gmail
server's messages, as check_restored_mailbox.py does with Python's mailbox module.

    check_mailbox_readers.py maildir|mbox PATH CA_FILE IMAP_PORT ADDRESS ACCESS_TOKEN

Dovecot reads a copy of PATH in a fresh folder under /tmp, through a configuration of its own
(its mail processes run as nobody when we are root: Dovecot refuses mail access as root).
`doveadm mailbox list` must name every folder or mbox file, and `doveadm fetch` give each message
the bytes of one server message, its received date the server's internal date and, in a Maildir,
its \\Seen, \\Flagged, \\Answered and \\Draft flags the server's. A Maildir's folder names are
the server's modified UTF-7 spelling, which Dovecot decodes; the mbox files of a folder are named
in UTF-8. Dovecot does not undo the mboxrd quoting of "From " lines, so an mbox message's bytes are
compared with that quoting undone. Dovecot keeps no flag for a Maildir's "P" (forwarded): notmuch
checks that one.

notmuch indexes another copy of a Maildir: it must index every message file, and the tags it
takes from the file names (draft, flagged, passed, replied, unread) must be those of the server's
flags; notmuch joins the files of one Message-ID into one message with the flags of all of them.

Prints a JSON object: "mailboxes" as Dovecot read them, named as check_restored_mailbox.py names
them ("" for a Maildir's root or a lone mbox, a Maildir++ folder's name without its dot, an mbox
file's name) to the All Mail UIDs of their messages; "notmuch_files", how many files notmuch
indexed; "problems" (one line each) and "skipped" (a line for each program that is not installed).
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_restored_mailbox  # noqa: E402

NOBODY = 65534
DOVECOT_FLAGS = {'\\Draft': 'D', '\\Flagged': 'F', '\\Answered': 'R', '\\Seen': 'S'}
NOTMUCH_TAGS = {'draft': 'D', 'flagged': 'F', 'passed': 'P', 'replied': 'R'}
PAGER_RECORD = re.compile(rb'uid: (\d+)\nflags: ([^\n]*)\ndate\.received: ([^\n]*)\nsize\.physical: (\d+)\ntext:\n')


def modified_utf7(name):
    """The IMAP spelling of a mailbox name (RFC 3501 5.1.3)."""
    out, wide = [], []

    def flush():
        if wide:
            data = ''.join(wide).encode('utf-16-be')
            out.append('&' + base64.b64encode(data).decode().rstrip('=').replace('/', ',') + '-')
            wide.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7e:
            flush()
            out.append('&-' if ch == '&' else ch)
        else:
            wide.append(ch)
    flush()
    return ''.join(out)


def give_to_mail_user(path):
    if os.geteuid() != 0:
        return
    for folder, dirs, files in os.walk(path):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, NOBODY, NOBODY)


class Dovecot:
    """doveadm over a copy of the mailbox in ROOT/mail."""

    def __init__(self, root, kind):
        self.root = root
        self.kind = kind
        mail = os.path.join(root, 'mail')
        index = os.path.join(root, 'index')
        os.mkdir(index)
        os.mkdir(os.path.join(root, 'run'))
        give_to_mail_user(mail)
        give_to_mail_user(index)
        if kind == 'maildir':
            location = 'maildir:%s:INDEX=%s' % (mail, index)
        else:
            # INBOX is no file of ours; Dovecot wants one somewhere.
            location = 'mbox:%s:INBOX=%s/inbox:INDEX=%s:UTF-8' % (mail, index, index)
        owner = 'mail_uid = %d\nmail_gid = %d\n' % (NOBODY, NOBODY) if os.geteuid() == 0 else ''
        self.conf = os.path.join(root, 'dovecot.conf')
        with open(self.conf, 'w') as f:
            f.write('base_dir = %s/run\nstate_dir = %s/run\nlog_path = %s/dovecot.log\n'
                    'first_valid_uid = 1\nmail_location = %s\n%s'
                    'userdb {\n  driver = static\n  args = home=%s\n}\n'
                    'passdb {\n  driver = static\n  args = nopassword\n}\n' % (root, root, root, location, owner, root))
        # Dovecot takes the date of an mbox separator line, which names no zone, as local time;
        # ours are UTC.
        self.env = dict(os.environ, USER='reader', HOME=root, TZ='UTC')

    def run(self, *args):
        done = subprocess.run(['doveadm', '-c', self.conf] + list(args), env=self.env, cwd=self.root,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if done.returncode != 0:
            raise RuntimeError('doveadm %s: exit %d: %s' % (' '.join(args), done.returncode, done.stderr.decode(errors='replace')))
        return done.stdout

    def mailboxes(self):
        return [name for name in self.run('mailbox', 'list').decode().splitlines() if name]

    def messages(self, mailbox):
        """[(uid, set of flags, received date "YYYY-MM-DD HH:MM:SS" in UTC, bytes)], in one doveadm
        process: one each would cost most of the check's time. Only the pager format keeps a body's
        8-bit bytes (json turns them into U+FFFD), but a body may hold its record separator "\\f\\n":
        each text is taken by its physical size, which Dovecot gives as the length of that text."""
        out = self.run('-f', 'pager', 'fetch', 'uid flags date.received size.physical text', 'mailbox', mailbox, 'all')
        found, at = [], 0
        while at < len(out):
            if found:
                at += 2  # the "\f\n" checked below
            record = PAGER_RECORD.match(out, at)
            if not record:
                raise RuntimeError('doveadm fetch %s gave %r' % (mailbox, out[at:at + 80]))
            at = record.end() + int(record.group(4))
            if at != len(out) and not out.startswith(b'\f\n', at):
                raise RuntimeError('doveadm fetch %s: the text of uid %s is not of its size.physical' % (mailbox, record.group(1).decode()))
            found.append((int(record.group(1)), set(record.group(2).decode().split()), record.group(3).decode(), out[record.end():at]))
        return found


def utc_text(seconds):
    return time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(seconds))


def on_disk(kind, path):
    """{the checker's name of each mailbox: its path} in the copy `path`."""
    if kind == 'maildir':
        names = {'': path}
        for entry in sorted(os.listdir(path)):
            if entry.startswith('.') and os.path.isdir(os.path.join(path, entry, 'cur')):
                names[entry[1:]] = os.path.join(path, entry)
        return names
    return {name: os.path.join(path, name) for name in sorted(os.listdir(path)) if name.endswith('.mbox')}


def read_with_dovecot(kind, root, lone_mbox, messages, problems):
    dovecot = Dovecot(root, kind)
    expected = on_disk(kind, os.path.join(root, 'mail'))
    found = {}
    for mailbox in dovecot.mailboxes():
        if kind == 'maildir':
            name = '' if mailbox == 'INBOX' else modified_utf7(mailbox)
        else:
            name = mailbox
        if name not in expected:
            continue  # a Maildir++ parent without a folder of its own, or the mbox INBOX
        uids = found.setdefault('' if lone_mbox else name, [])
        for uid, flags, date, data in dovecot.messages(mailbox):
            where = '%s uid %d' % (mailbox, uid)
            if kind == 'mbox':
                data = check_restored_mailbox.QUOTED_FROM.sub(rb'\1', data)
            known = messages.get(data)
            if not known:
                problems.append('dovecot: %s: bytes of no server message' % where)
                continue
            server_uid, letters, internal = known
            uids.append(server_uid)
            if date != utc_text(internal):
                problems.append('dovecot: %s (UID %d): received %s, internal date %s' % (where, server_uid, date, utc_text(internal)))
            if kind == 'maildir':
                read = ''.join(sorted(DOVECOT_FLAGS[f] for f in flags if f in DOVECOT_FLAGS))
                want = ''.join(sorted(set(letters) & set(DOVECOT_FLAGS.values())))
                if read != want:
                    problems.append('dovecot: %s (UID %d): flags %s, not %r' % (where, server_uid, ' '.join(sorted(flags)), want))
    for name in expected:
        if ('' if lone_mbox else name) not in found:
            problems.append('dovecot: lists no mailbox for %r' % name)
    return found


def read_with_notmuch(root, messages, problems):
    """How many files notmuch indexed in the Maildir copy ROOT/notmuch."""
    maildir = os.path.join(root, 'notmuch')
    config = os.path.join(root, 'notmuch-config')
    with open(config, 'w') as f:
        f.write('[database]\npath=%s\n[new]\ntags=\nignore=\n[maildir]\nsynchronize_flags=true\n' % maildir)
    env = dict(os.environ, NOTMUCH_CONFIG=config, HOME=root)

    def notmuch(*args):
        done = subprocess.run(['notmuch'] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if done.returncode != 0:
            raise RuntimeError('notmuch %s: exit %d: %s' % (' '.join(args), done.returncode, done.stderr.decode(errors='replace')))
        return done.stdout

    notmuch('new', '--quiet')
    files = {}
    for folder, _, names in os.walk(maildir):
        if os.path.basename(folder) in ('cur', 'new'):
            for name in names:
                with open(os.path.join(folder, name), 'rb') as f:
                    files[os.path.join(folder, name)] = messages.get(f.read())
    indexed = int(notmuch('count', '--output=files', '*'))
    if indexed != len(files):
        problems.append('notmuch: indexed %d files of %d' % (indexed, len(files)))

    def walk(threads):
        for item in threads:
            if isinstance(item, dict):
                yield item
            elif isinstance(item, list):
                yield from walk(item)

    for message in walk(json.loads(notmuch('show', '--format=json', '--body=false', '--entire-thread=false', '*'))):
        paths = message['filename'] if isinstance(message['filename'], list) else [message['filename']]
        known = [files.get(p) for p in paths]
        if not all(known):
            continue  # check_restored_mailbox.py reports the file
        # The flags of all its files, as notmuch joins them.
        letters = set(''.join(k[1] for k in known))
        want = {tag for tag, letter in NOTMUCH_TAGS.items() if letter in letters} | (set() if 'S' in letters else {'unread'})
        tags = set(message['tags']) & (set(NOTMUCH_TAGS) | {'unread'})
        if tags != want:
            problems.append('notmuch: %s (UID %s): tags %s, not %s' % (os.path.basename(paths[0]), ', '.join(str(k[0]) for k in known),
                                                                        sorted(tags), sorted(want)))
    return indexed


def copy(path, destination):
    """Copies the mailbox at `path` (times kept) to `destination`, a folder; an mbox file goes into it."""
    if os.path.isdir(path):
        shutil.copytree(path, destination, symlinks=True)
    else:
        os.mkdir(destination)
        shutil.copy2(path, destination)


def read(kind, path, messages):
    """The JSON object of the module's description for the mailbox at `path`, against `messages`
    ({LF bytes: (All Mail UID, Maildir flag letters, internal date in seconds)})."""
    problems, skipped = [], []
    result = {'mailboxes': {}, 'notmuch_files': None}
    lone_mbox = kind == 'mbox' and not os.path.isdir(path)
    # Under /tmp, short and searchable by others, as Dovecot's mail user needs.
    root = tempfile.mkdtemp(prefix='tdw-readers-', dir='/tmp')
    try:
        os.chmod(root, 0o755)
        if shutil.which('doveadm'):
            copy(path, os.path.join(root, 'mail'))
            result['mailboxes'] = read_with_dovecot(kind, root, lone_mbox, messages, problems)
        else:
            skipped.append('Dovecot is not installed (Debian package dovecot-core): no doveadm to read the mailbox with')
        if kind == 'maildir':
            if shutil.which('notmuch'):
                copy(path, os.path.join(root, 'notmuch'))
                result['notmuch_files'] = read_with_notmuch(root, messages, problems)
            else:
                skipped.append('notmuch is not installed (Debian package notmuch): the Maildir was not indexed')
    except (RuntimeError, subprocess.TimeoutExpired, OSError, ValueError) as error:
        problems.append(str(error))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    result['problems'] = problems
    result['skipped'] = skipped
    return result


def main():
    kind, path, ca_file, port, address, token = sys.argv[1:7]
    json.dump(read(kind, path, check_restored_mailbox.server_messages(int(port), address, token, ca_file)), sys.stdout)
    return 0


if __name__ == '__main__':
    sys.exit(main())
