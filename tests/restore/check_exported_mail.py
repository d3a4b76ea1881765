#!/usr/bin/env python3
"""Checks the mailboxes of an export against the fake Gmail server's All Mail.

    check_exported_mail.py MAILBOXES_DIR BACKED_UP_MAIL_DIR CA_FILE IMAP_PORT ADDRESS ACCESS_TOKEN [SAVED]

An exported N.emlx is a copy of a backed-up message file, whose name says its message
("..._<UIDVALIDITY>-<UID>_<UUID>.emlx"): each exported file is matched to the backed-up file with
the same bytes and checked with tests/mail/check_message_file.py's checks against the server's
bytes and flags of that message. A message may lie in several mailboxes (one per label). With
SAVED (written by tests/tools/demo/check_backed_up_mail.py --save), the server's messages are
those saved, for an export of the date they were saved. Prints a JSON object: "mailboxes"
(message files per mailbox folder name), "uids" (the All Mail UIDs of each mailbox's files) and
"problems" (one line each).
"""
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools', 'demo'))
sys.path.insert(0, os.path.join(HERE, '..', 'mail'))
import check_backed_up_mail  # noqa: E402
import check_message_file  # noqa: E402


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def emlx_files(folder):
    return [os.path.join(dirpath, name) for dirpath, _, names in os.walk(folder) for name in sorted(names) if name.endswith('.emlx')]


def main():
    mailboxes_dir, mail_dir, ca_file, port, address, token = sys.argv[1:7]
    if len(sys.argv) > 7:
        messages, uidvalidity = check_backed_up_mail.load_server_messages(sys.argv[7])
    else:
        messages, uidvalidity = check_backed_up_mail.server_messages(int(port), address, token, ca_file)
    backed_up = {digest(path): os.path.basename(path) for path in emlx_files(mail_dir)}
    counts, uids, problems = {}, {}, []
    for path in emlx_files(mailboxes_dir):
        mailbox = os.path.relpath(path, mailboxes_dir).split(os.sep)[0]
        counts[mailbox] = counts.get(mailbox, 0) + 1
        name = backed_up.get(digest(path))
        match = check_backed_up_mail.FILE_NAME.search(name or '')
        uid = int(match.group(2)) if match and int(match.group(1)) == uidvalidity else None
        if uid not in messages:
            problems.append('%s: not a copy of a backed-up message of All Mail (%s)' % (path, name))
            continue
        uids.setdefault(mailbox, []).append(uid)
        with open(path, 'rb') as f:
            data = f.read()
        raw, flags = messages[uid]
        problems += ['%s: %s' % (path, p) for p in check_message_file.problems_of(data, raw, flags)]
    json.dump({'mailboxes': counts, 'uids': uids, 'problems': problems}, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == '__main__':
    sys.exit(main())
