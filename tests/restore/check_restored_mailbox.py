#!/usr/bin/env python3
"""Reads a restored Maildir or mbox with Python's mailbox module, or a mailbox folder of message
files, and checks it against the fake Gmail server's messages.

    check_restored_mailbox.py maildir|mbox|mailbox PATH CA_FILE IMAP_PORT ADDRESS ACCESS_TOKEN

Logs in to the server on 127.0.0.1 (XOAUTH2, TLS checked against CA_FILE) and reads every All Mail
message's UID, flags, internal date and bytes. Each restored message must be one of them: its bytes
those the backup keeps (the server's with CR LF turned into LF); in an mbox after undoing the
mboxrd quoting of "From " lines, with the separator line naming the internal date; in a Maildir
with the flags of its name's ":2," info and its file's modification time the server's. A Maildir's
Maildir++ folders are read too. An mbox PATH that is a folder (an export's) is read as one mbox per
"*.mbox" file in it; anything else in it is a problem. A mailbox folder's message files
("N.emlx": a line with the message's length, the message, its property list) are read under PATH
and each "*.mbox" folder in it, a mailbox each, named by its path below PATH ("" for PATH). Prints a JSON object: "mailboxes" (folder
name, "" for the root or a lone mbox, or the mbox file's name, to the All Mail UIDs of its
messages) and "problems" (one line each).
"""
import calendar
import email.utils
import imaplib
import json
import mailbox
import os
import re
import ssl
import sys
import time

ALL_MAIL = '"[Gmail]/All Mail"'
MAILDIR_FLAGS = {b'\\Draft': 'D', b'\\Flagged': 'F', b'$Forwarded': 'P', b'\\Answered': 'R', b'\\Seen': 'S'}
FETCH_ITEM = re.compile(rb'UID (\d+)|FLAGS \(([^)]*)\)|INTERNALDATE "([^"]+)"')
QUOTED_FROM = re.compile(rb'^>(>*From )', re.MULTILINE)


def server_messages(port, address, token, ca_file):
    """{LF bytes: (uid, Maildir flag letters, internal date in seconds)} of All Mail."""
    context = ssl.create_default_context(cafile=ca_file)
    imap = imaplib.IMAP4_SSL('127.0.0.1', port, ssl_context=context)
    imap.authenticate('XOAUTH2', lambda _: ('user=%s\x01auth=Bearer %s\x01\x01' % (address, token)).encode())
    imap.select(ALL_MAIL, readonly=True)
    status, data = imap.uid('FETCH', '1:*', '(UID FLAGS INTERNALDATE BODY.PEEK[])')
    if status != 'OK':
        raise RuntimeError('UID FETCH failed: %r' % data)
    messages = {}
    for part in data:
        if not isinstance(part, tuple):
            continue
        uid, letters, date = None, '', None
        for match in FETCH_ITEM.finditer(part[0]):
            if match.group(1):
                uid = int(match.group(1))
            elif match.group(2) is not None:
                letters = ''.join(sorted(MAILDIR_FLAGS[f] for f in match.group(2).split() if f in MAILDIR_FLAGS))
            else:
                date = email.utils.mktime_tz(email.utils.parsedate_tz(match.group(3).decode()))
        messages[part[1].replace(b'\r\n', b'\n')] = (uid, letters, date)
    imap.logout()
    return messages


def check_maildir(path, messages, problems):
    found = {}
    folders = [('', path)] + [(name, os.path.join(path, '.' + name)) for name in mailbox.Maildir(path, factory=None, create=False).list_folders()]
    for name, folder in folders:
        box = mailbox.Maildir(folder, factory=None, create=False)
        uids = found.setdefault(name, [])
        for key in box.keys():
            data = box.get_bytes(key)
            known = messages.get(data)
            if not known:
                problems.append('%s/%s: bytes of no server message' % (name, key))
                continue
            uid, letters, date = known
            uids.append(uid)
            message = box.get_message(key)
            if message.get_subdir() != 'cur' or message.get_flags() != letters:
                problems.append('%s/%s (UID %d): in %s with flags %r, not cur with %r' % (name, key, uid, message.get_subdir(),
                                                                                          message.get_flags(), letters))
            files = [f for f in os.listdir(os.path.join(folder, 'cur')) if f.split(':')[0] == key]
            mtime = int(os.stat(os.path.join(folder, 'cur', files[0])).st_mtime)
            if mtime != date:
                problems.append('%s/%s (UID %d): modified %d, internal date %d' % (name, key, uid, mtime, date))
            if not files[0].startswith('%d.' % date) or not re.fullmatch(r'\d+\.[^./:]+\.[^/:]+:2,[A-Z]*', files[0]):
                problems.append('%s: not a Maildir name of the internal date' % files[0])
    return found


def check_mbox(path, messages, problems):
    if os.path.isdir(path):
        found = {}
        for name in sorted(os.listdir(path)):
            if name.endswith('.mbox') and os.path.isfile(os.path.join(path, name)):
                found[name] = check_mbox(os.path.join(path, name), messages, problems)['']
            else:
                problems.append('%s: not an mbox file' % name)
        return found
    box = mailbox.mbox(path, factory=None, create=False)
    uids = []
    for key in box.keys():
        data = QUOTED_FROM.sub(rb'\1', box.get_bytes(key, from_=False))
        known = messages.get(data)
        if not known:
            problems.append('%s message %d: bytes of no server message' % (os.path.basename(path), key))
            continue
        uid, _, date = known
        uids.append(uid)
        separator = box.get_message(key).get_from()
        stamp = ' '.join(separator.split()[-5:])
        if calendar.timegm(time.strptime(stamp, '%a %b %d %H:%M:%S %Y')) != date:
            problems.append('%s message %d (UID %d): separator %r, internal date %d' % (os.path.basename(path), key, uid, separator, date))
    return {'': uids}


def check_mailbox_folder(path, messages, problems):
    found = {}
    for folder, subfolders, files in os.walk(path):
        subfolders.sort()
        mailbox_folder = folder
        while mailbox_folder != path and not mailbox_folder.endswith('.mbox'):
            mailbox_folder = os.path.dirname(mailbox_folder)
        name = os.path.relpath(mailbox_folder, path) if mailbox_folder != path else ''
        for file_name in sorted(files):
            file_path = os.path.join(folder, file_name)
            if not file_name.endswith('.emlx'):
                continue
            with open(file_path, 'rb') as file:
                count_line = file.readline()
                data = file.read()
            if not count_line.strip().isdigit() or int(count_line) > len(data):
                problems.append('%s: no message file' % os.path.relpath(file_path, path))
                continue
            known = messages.get(data[:int(count_line)])
            if not known:
                problems.append('%s: bytes of no server message' % os.path.relpath(file_path, path))
                continue
            found.setdefault(name, []).append(known[0])
    return found


def main():
    kind, path, ca_file, port, address, token = sys.argv[1:7]
    messages = server_messages(int(port), address, token, ca_file)
    problems = []
    check = {'maildir': check_maildir, 'mbox': check_mbox, 'mailbox': check_mailbox_folder}[kind]
    found = check(path, messages, problems)
    json.dump({'mailboxes': found, 'problems': problems}, sys.stdout)
    return 0


if __name__ == '__main__':
    sys.exit(main())
