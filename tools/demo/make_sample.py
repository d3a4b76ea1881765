#!/usr/bin/env python3
"""Writes the demo's sample accounts for the fake servers (standard library only).

Usage: make_sample.py OUTDIR [--messages N]     (prints the accounts' addresses, one a line)

OUTDIR/google.json  scenario of tools/fake-google: the accounts, with every scope granted, and
                    their Drive files and folders, contacts and groups, calendars and task lists,
                    and runs of later Drive changes (POST /_control/run applies the next)
OUTDIR/imap.json    scenario of tools/fake-imap: the same accounts and their mailboxes, and a
                    run of later mail changes ({"op": "run"} applies it)
OUTDIR/mail/        the first account's mailbox, written by tools/imap-peer/gen_mailbox.py
                    (several labels, Sent, Drafts, Spam, Trash); OUTDIR/mail2/ the second's

demo@example.com is the main account: N messages in All Mail (400 by default) and a little of
every service. demo2@example.com is a second account to add beside it: a smaller mailbox and a
few Drive files.

Each account has a fixed access token and refresh token, so a client can be given them before it
signs in (a sign-in through the consent page gets fresh tokens from the fake Google server). The
fake Google server holds every token; the fake IMAP server takes the ones it vouches for, so that
revoking an account there (POST /_control/revoke) logs it out of both.

Changes between two backups, on both servers with two requests:
  fake Google   POST /_control/run {"count": 2}: the plan renamed, the picture trashed, the lease
                moved to the root and Garden out of Projects (run 1), a new file Notes.txt in the
                root (run 2); {} applies one run at a time
  fake IMAP     {"op": "run"} on its control port: a message of the Inbox flagged, one of Work
                out of Work, another expunged, and a new message in the Inbox; the answer names
                each message ("results", in that order; a mailbox of a few messages may lack
                one to flag or take out of Work, and its run goes without that change)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

ADDRESS = "demo@example.com"
PASSWORD = "demo"
ACCESS_TOKEN = "ya29.demo-sample-account"
REFRESH_TOKEN = "1//demo-sample-account"
SECOND_ADDRESS = "demo2@example.com"
SECOND_PASSWORD = "demo2"
SECOND_ACCESS_TOKEN = "ya29.demo2-sample-account"
SECOND_REFRESH_TOKEN = "1//demo2-sample-account"
SECOND_MESSAGES = 40
# The fixed access tokens outlive any demo or test run (the tokens a sign-in gets live an hour).
FIXED_TOKEN_LIFETIME = 90 * 24 * 3600
HERE = os.path.dirname(os.path.abspath(__file__))
GEN_MAILBOX = os.path.join(HERE, "..", "imap-peer", "gen_mailbox.py")
sys.path.insert(0, os.path.join(HERE, "..", "fake-imap"))
from gmail_model import INBOX, build_mailbox  # noqa: E402


FOLDER = "application/vnd.google-apps.folder"


def person(given, family):
    """A contact's name as Google sends it."""
    return {"fullName": "%s %s" % (given, family), "givenName": given, "familyName": family}


# What the account holds besides its mail: Drive files in folders (with contents to download or
# export), contacts in groups (some with photos), two calendars with their events and two task lists.
SERVICE_DATA = {
    "docs": {"files": [
        {"id": "fo-projects", "title": "Projects", "mimeType": FOLDER, "parents": ["root"]},
        {"id": "fo-garden", "title": "Garden", "mimeType": FOLDER, "parents": ["fo-projects"]},
        {"id": "doc-plan", "title": "Planting plan", "mimeType": "application/vnd.google-apps.document",
         "parents": ["fo-garden"], "content": "Planting plan\r\nBeans in May, kale in July.\n"},
        {"id": "sheet-budget", "title": "Household budget",
         "mimeType": "application/vnd.google-apps.spreadsheet", "parents": ["root"],
         "content": "Rent,900\nFood,350\n"},
        {"id": "pdf-lease", "title": "Lease.pdf", "mimeType": "application/pdf", "parents": ["fo-projects"],
         "content": "%PDF-1.4\r\n% lease for the garden flat\n%%EOF\n"},
        {"id": "img-shed", "title": "shed.jpg", "mimeType": "image/jpeg", "parents": ["fo-garden"],
         "starred": True, "content": "\u00ff\u00d8\u00ff\u00e0 shed, seen from the gate\r\n"},
    ]},
    "contacts": {
        # "My Contacts" is Google's system group, whose id is always 6.
        "groups": [{"id": "6", "title": "System Group: My Contacts", "system": "Contacts"},
                   {"id": "g-family", "title": "Family"}, {"id": "g-work", "title": "Work"}],
        "contacts": [
            {"id": "c-ann", "title": "Ann Example", "name": person("Ann", "Example"), "email": "ann@example.org",
             "parents": ["6", "g-family"], "photo_etag": "photo-ann-1"},
            {"id": "c-bo", "title": "Bo Sample", "name": person("Bo", "Sample"), "email": "bo@example.net",
             "organization": "Sample Ltd", "parents": ["6", "g-work"]},
            {"id": "c-chloe", "title": "Chlo\u00e9 Test", "name": person("Chlo\u00e9", "Test"),
             "email": "chloe@example.com", "parents": ["6", "g-family"], "photo_etag": "photo-chloe-1"},
        ],
    },
    "calendar": {"calendars": [
        {"id": "demo@example.com", "summary": "demo@example.com", "primary": True, "timeZone": "Europe/London",
         "defaultReminders": [{"method": "popup", "minutes": 30}]},
        {"id": "family-cal@group.calendar.google.com", "summary": "Family", "timeZone": "Europe/Paris",
         "accessRole": "reader"},
    ],
        # A weekly series with one moved and one cancelled week, an all-day event with a reminder, and
        # an event in another zone than its calendar's.
        "events": [
            {"id": "ev-swim", "parents": ["demo@example.com"], "summary": "Swimming", "location": "Pool",
             "start": {"dateTime": "2026-01-05T18:00:00Z", "timeZone": "Europe/London"},
             "end": {"dateTime": "2026-01-05T19:00:00Z", "timeZone": "Europe/London"},
             "recurrence": ["RRULE:FREQ=WEEKLY;COUNT=10"], "reminders": {"useDefault": True}},
            {"id": "ev-swim_20260112T180000Z", "parents": ["demo@example.com"], "recurringEventId": "ev-swim",
             "summary": "Swimming (late)", "originalStartTime": {"dateTime": "2026-01-12T18:00:00Z"},
             "start": {"dateTime": "2026-01-12T19:30:00Z"}, "end": {"dateTime": "2026-01-12T20:30:00Z"}},
            {"id": "ev-swim_20260119T180000Z", "parents": ["demo@example.com"], "recurringEventId": "ev-swim",
             "status": "cancelled", "originalStartTime": {"dateTime": "2026-01-19T18:00:00Z"}},
            {"id": "ev-call", "parents": ["demo@example.com"], "summary": "Call with Bo",
             "start": {"dateTime": "2026-01-07T15:00:00Z", "timeZone": "America/New_York"},
             "end": {"dateTime": "2026-01-07T15:30:00Z", "timeZone": "America/New_York"},
             "attendees": [{"email": "bo@example.net", "displayName": "Bo Sample", "responseStatus": "accepted"}]},
            {"id": "ev-birthday", "parents": ["family-cal@group.calendar.google.com"], "summary": "Ann's birthday",
             "start": {"date": "2026-02-14"}, "end": {"date": "2026-02-15"},
             "reminders": {"useDefault": False, "overrides": [{"method": "popup", "minutes": 1440}]}},
        ]},
    # Two task lists, one with a nested and a completed task (cleared, so hidden), one with a task
    # that is due.
    "tasks": {"tasklists": [{"id": "tl-home", "title": "Home"}, {"id": "tl-errands", "title": "Errands"}],
              "tasks": [
                  {"id": "t-paint", "parents": ["tl-home"], "title": "Paint the shed", "position": "00000000000000000001",
                   "notes": "Green, like the gate."},
                  {"id": "t-brushes", "parents": ["tl-home"], "parent": "t-paint", "title": "Buy brushes",
                   "position": "00000000000000000000"},
                  {"id": "t-gutter", "parents": ["tl-home"], "title": "Clear the gutter", "position": "00000000000000000002",
                   "status": "completed", "completed": "2026-01-03T10:00:00.000Z", "hidden": True},
                  {"id": "t-post", "parents": ["tl-errands"], "title": "Post the lease", "position": "00000000000000000000",
                   "due": "2026-02-01T00:00:00.000Z"},
              ]},
}


# The changes of later days, which the fake Google server applies one at a time on POST
# /_control/run: the plan renamed, the picture trashed, the lease moved to the root and Garden out
# of Projects, and the lease's task done; then a new file in the root.
LATER_RUNS = [{ADDRESS: {"docs": {"files": {
    "change": [{"id": "doc-plan", "title": "Planting plan 2026"}],
    "trash": ["img-shed"],
    "move": [{"id": "pdf-lease", "parents": ["root"]}, {"id": "fo-garden", "parents": ["root"]}],
}}, "tasks": {"tasks": {
    "change": [{"id": "t-post", "status": "completed", "completed": "2026-01-20T10:00:00.000Z"}],
}}}}, {ADDRESS: {"docs": {"files": {
    "add": [{"id": "txt-notes", "title": "Notes.txt", "mimeType": "text/plain", "parents": ["root"],
             "content": "Water the beans.\n"}],
}}}}]


# The second account: a few Drive files, one of them in a folder.
SECOND_SERVICE_DATA = {
    "docs": {"files": [
        {"id": "fo-recipes", "title": "Recipes", "mimeType": FOLDER, "parents": ["root"]},
        {"id": "doc-soup", "title": "Bean soup", "mimeType": "application/vnd.google-apps.document",
         "parents": ["fo-recipes"], "content": "Bean soup\r\nSoak the beans overnight.\n"},
        {"id": "txt-list", "title": "Shopping list.txt", "mimeType": "text/plain", "parents": ["root"],
         "content": "beans\nonions\nstock\n"},
    ]},
}

# A new message that arrives in the first account's Inbox between two backups.
NEW_MESSAGE = {"raw": "From: Bo Sample <bo@example.net>\r\nTo: demo@example.com\r\nSubject: Seed swap on Saturday\r\n"
                      "Date: Fri, 02 Jan 2026 09:00:00 +0000\r\nMessage-ID: <seed-swap@example.net>\r\n\r\n"
                      "Bring your spare kale seeds.\r\n",
               "labels": [INBOX], "internaldate": "2026-01-02T09:00:00Z"}


def mail_run(outdir):
    """The run of mail changes between two backups: A (the first unflagged message of the
    Inbox) flagged, B (the first of Work) out of Work, C (the first other message outside
    Work) expunged, and a new message in the Inbox. A mailbox too small to hold one of them
    goes without that change. Messages are named by their X-GM-MSGID, which the fake IMAP
    server, loading the same files with the same model, gives them too."""
    box = build_mailbox({"maildir": "mail"}, outdir)
    live = box.folders[box.all_mail].msgs
    a = next((m for m in live if INBOX in m.labels and "\\Flagged" not in m.flags), None)
    b = next((m for m in live if "Work" in m.labels), None)
    c = next((m for m in live if m not in (a, b) and "Work" not in m.labels), None)
    changes = [({"op": "flag", "add": ["\\Flagged"]}, a), ({"op": "label", "remove": ["Work"]}, b),
               ({"op": "expunge"}, c)]
    return [dict(change, msgid=m.msgid) for change, m in changes if m is not None] + [dict(NEW_MESSAGE, op="add_message")]


def write_mailbox(outdir, name, messages, extra, seed, address):
    """A mailbox written by the generator into OUTDIR/name; it adds to what it finds, so it
    writes a fresh folder that replaces the old one only when complete."""
    mail = os.path.join(outdir, name)
    partial = mail + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    subprocess.run([sys.executable, GEN_MAILBOX, partial, str(messages), "--extra", str(extra),
                    "--seed", str(seed), "--address", address], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(mail, ignore_errors=True)
    os.rename(partial, mail)


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
        f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("outdir")
    parser.add_argument("--messages", type=int, default=400, help="messages in All Mail (default 400)")
    args = parser.parse_args()

    os.makedirs(args.outdir, exist_ok=True)
    write_mailbox(args.outdir, "mail", args.messages, 30, 1, ADDRESS)
    write_mailbox(args.outdir, "mail2", SECOND_MESSAGES, 6, 2, SECOND_ADDRESS)

    write_json(os.path.join(args.outdir, "google.json"), {
        "accounts": [{"email": address, "access_token": access, "refresh_token": refresh,
                      "access_token_expires_in": FIXED_TOKEN_LIFETIME}
                     for address, access, refresh in ((ADDRESS, ACCESS_TOKEN, REFRESH_TOKEN),
                                                      (SECOND_ADDRESS, SECOND_ACCESS_TOKEN, SECOND_REFRESH_TOKEN))],
        "lists": {"data": {ADDRESS: SERVICE_DATA, SECOND_ADDRESS: SECOND_SERVICE_DATA}, "runs": LATER_RUNS},
    })
    # No tokens of its own: the fake IMAP server asks the fake Google server about each one.
    write_json(os.path.join(args.outdir, "imap.json"), {
        "accounts": [{"user": ADDRESS, "password": PASSWORD, "mailbox": {"maildir": "mail"}},
                     {"user": SECOND_ADDRESS, "password": SECOND_PASSWORD, "mailbox": {"maildir": "mail2"}}],
        "runs": [mail_run(args.outdir)],
    })
    print(ADDRESS)
    print(SECOND_ADDRESS)

if __name__ == "__main__":
    main()
