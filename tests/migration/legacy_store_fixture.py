#!/usr/bin/env python3
"""Writes the master store of an older release (model version 3 to 8, 10 or 11)
and its backup folder, as the store layer lays out a store of that model: one
table per entity (row id "pk", a column per attribute and to-one relationship),
the metadata table "tdw_metadata" with the version hash over the model's
declarations. Written with Python's sqlite3 module only, from the old model as
the old releases had it, so the program's own store code plays no part.

Usage: legacy_store_fixture.py VERSION APP_SUPPORT_FOLDER [--address ADDRESS] [--extra-items N] [--unplaceable-item]
(ADDRESS stands in for the first account's "ann@example.com"; N more Drive
items of one revision each are added; --unplaceable-item, from version 8 on,
adds an item of bo's for a service bo has no setting for, so the new model has
no store to put it in, with two revisions and, in version 11, a parent link.)
"""

import argparse

import hashlib
import json
import os
import sqlite3
import sys
import uuid

STRING, INTEGER, BOOLEAN, DATE, JSON = "string", "integer", "boolean", "date", "json"
COLUMN_TYPES = {STRING: "TEXT", JSON: "TEXT", INTEGER: "INTEGER", BOOLEAN: "INTEGER", DATE: "REAL"}


def schema(v):
    """Entity name -> (attributes {name: type}, relationships {name: (destination, many, inverse)})."""
    e = {}

    def entity(name):
        e[name] = ({"insertDate": DATE, "modifiedDate": DATE}, {})
        return e[name]

    it_attrs, _ = entity("BackupIteration")
    it_attrs.update(iterationStartTime=DATE, iterationEndTime=DATE)
    if v >= 7:
        it_attrs["extensiblePropertiesData"] = JSON
    if v >= 11:
        it_attrs["outdated"] = BOOLEAN

    ac_attrs, ac_rels = entity("Account")
    ac_attrs.update(username=STRING, lastStatus=INTEGER)
    ac_rels["docs"] = ("Doc", True, "account")
    if v >= 7:
        ac_attrs["extensiblePropertiesData"] = JSON
    if v >= 4:
        ac_attrs["dirPath"] = STRING
    if v <= 4:
        ac_attrs["enabled"] = BOOLEAN
    if v <= 7:
        ac_rels["lastDocListIteration"] = ("BackupIteration", False, "")
    if 5 <= v <= 7:
        ac_attrs.update(docsEnabled=BOOLEAN, calendarEnabled=BOOLEAN)
        ac_rels["lastCalendarListIteration"] = ("BackupIteration", False, "")
    if 6 <= v <= 7:
        ac_attrs["contactsEnabled"] = BOOLEAN
        ac_rels["lastContactListIteration"] = ("BackupIteration", False, "")
    if v == 7:
        ac_rels["lastReaderListIteration"] = ("BackupIteration", False, "")
    if v >= 10:
        ac_attrs.update(autoAddNewLabels=BOOLEAN, backupUnlabeled=BOOLEAN)
    if v >= 8:
        ac_rels["serviceSettings"] = ("AccountServiceSetting", True, "account")
        ss_attrs, ss_rels = entity("AccountServiceSetting")
        ss_attrs.update(service=STRING, enabled=BOOLEAN, storeFilename=STRING, extensiblePropertiesData=JSON)
        ss_rels["account"] = ("Account", False, "serviceSettings")
        ss_rels["lastListIteration"] = ("BackupIteration", False, "")
        if v >= 11:
            ss_attrs["firstIterationStartTime"] = DATE

    d_attrs, d_rels = entity("Doc")
    d_attrs.update(docId=STRING, docType=STRING)
    d_rels["account"] = ("Account", False, "docs")
    d_rels["docRevs"] = ("DocRev", True, "doc")
    if v >= 7:
        d_attrs["extensiblePropertiesData"] = JSON
    if v >= 4:
        d_attrs.update(dirPath=STRING, includeInStatus=BOOLEAN)
    if v >= 5:
        d_attrs["service"] = STRING
    if v >= 10:
        d_attrs.update(messageHash=STRING, allMailUid=STRING, allMailSeq=INTEGER, deletedDate=DATE, isUnlabeledMessage=BOOLEAN)
    if v >= 11:
        d_attrs["deleted"] = BOOLEAN
        d_rels["parentDocs"] = ("DocParent", True, "doc")
        d_rels["childDocs"] = ("DocParent", True, "parentDoc")

    r_attrs, r_rels = entity("DocRev")
    r_attrs.update(etag=STRING, dirPath=STRING, filePath=STRING, contentUrl=STRING, exportStatus=INTEGER, exportType=STRING,
                   lastExportAttemptDate=DATE, lastExportFailureError=STRING)
    r_rels["doc"] = ("Doc", False, "docRevs")
    if v >= 7:
        r_attrs["extensiblePropertiesData"] = JSON
    if v <= 10:
        r_rels["iterationFirstSeen"] = ("BackupIteration", False, "")
        r_rels["iterationLastSeen"] = ("BackupIteration", False, "")
    if 5 <= v <= 10:
        r_attrs["parentFolders"] = JSON  # the parent items' docIds
    if v >= 5:
        r_attrs.update(title=STRING, starred=BOOLEAN, hidden=BOOLEAN, viewedByMe=BOOLEAN, ownerName=STRING, ownerEmail=STRING,
                       lastModifiedName=STRING, lastModifiedEmail=STRING, lastModifiedDate=DATE, publishDate=DATE)
    if v >= 6:
        r_attrs.update(xmlString=STRING, photoEtag=STRING)
    if v >= 7:
        r_attrs.update(shared=BOOLEAN, liked=BOOLEAN)
    if v >= 8:
        r_attrs["latest"] = BOOLEAN
    if v >= 10:
        r_attrs.update({"from": STRING, "to": STRING, "who": STRING, "notLatestDate": DATE, "sortTitle": STRING, "isUnread": BOOLEAN})
    if v >= 11:
        r_attrs.update(firstSeenDate=DATE, lastSeenDate=DATE, obsoletedDate=DATE)
    if v <= 4:
        r_rels["docMetaRevs"] = ("DocMetaRev", True, "docRev")
        m_attrs, m_rels = entity("DocMetaRev")
        m_attrs.update(title=STRING, parentFolders=JSON, hidden=BOOLEAN, starred=BOOLEAN, viewedByMe=BOOLEAN, ownerName=STRING,
                       ownerEmail=STRING, lastModifiedEmail=STRING, lastModifiedDate=DATE, publishDate=DATE)
        m_rels.update(docRev=("DocRev", False, "docMetaRevs"), iterationFirstSeen=("BackupIteration", False, ""),
                      iterationLastSeen=("BackupIteration", False, ""))
    if v >= 11:
        p_attrs, p_rels = entity("DocParent")
        p_attrs.update(assocCurrent=BOOLEAN, firstSeenDate=DATE, lastSeenDate=DATE, obsoletedDate=DATE)
        p_rels.update(doc=("Doc", False, "parentDocs"), parentDoc=("Doc", False, "childDocs"))

    if v >= 10:
        ac_rels["mailFolders"] = ("MailFolder", True, "account")
        f_attrs, f_rels = entity("MailFolder")
        f_attrs.update(folderPath=STRING, backup=BOOLEAN, extensiblePropertiesData=JSON)
        f_rels.update(account=("Account", False, "mailFolders"), mailItems=("MailItem", True, "mailFolder"))
        i_attrs, i_rels = entity("MailItem")
        i_attrs["messageHash"] = STRING
        i_rels["mailFolder"] = ("MailFolder", False, "mailItems")
        if v >= 11:
            f_attrs.update(firstSeenDate=DATE, lastSeenDate=DATE, obsoletedDate=DATE, current=BOOLEAN, folderType=INTEGER,
                           encodedFolderPath=STRING)
            i_attrs.update(current=BOOLEAN, firstSeenDate=DATE, obsoletedDate=DATE)
            ac_rels["settingHistories"] = ("BackupSettingHistory", True, "account")
            h_attrs, h_rels = entity("BackupSettingHistory")
            h_attrs.update(service=STRING, settingName=STRING, current=BOOLEAN, backupEnabled=BOOLEAN, firstSeenDate=DATE,
                           obsoletedDate=DATE)
            h_rels["account"] = ("Account", False, "settingHistories")
    return e


def version_hash(entities):
    texts = []
    for name, (attrs, rels) in entities.items():
        parts = ["entity " + name]
        parts += ["attr %s %s" % (a, t) for a, t in attrs.items()]
        parts += ["rel %s %s %s %s" % (r, d, "many" if many else "one", inverse) for r, (d, many, inverse) in rels.items()]
        texts.append("\n".join(sorted(parts)))
    return hashlib.sha256("\n\n".join(sorted(texts)).encode()).hexdigest()


def index_hash(entities):
    lines = ["%s fk %s" % (name, r) for name, (_, rels) in entities.items() for r, (_, many, _) in rels.items() if not many]
    return hashlib.sha256("\n".join(sorted(lines)).encode()).hexdigest()


class Store:
    def __init__(self, path, version):
        self.db = sqlite3.connect(path)
        self.entities = schema(version)
        self.version = version
        self.db.execute("CREATE TABLE tdw_metadata (key TEXT PRIMARY KEY, value)")
        for name, (attrs, rels) in self.entities.items():
            columns = ["pk INTEGER PRIMARY KEY AUTOINCREMENT"]
            columns += ['"%s" %s' % (a, COLUMN_TYPES[t]) for a, t in attrs.items()]
            columns += ['"%s" INTEGER REFERENCES "%s"(pk) DEFERRABLE INITIALLY DEFERRED' % (r, d)
                        for r, (d, many, _) in rels.items() if not many]
            self.db.execute('CREATE TABLE "%s" (%s)' % (name, ", ".join(columns)))
            for r, (_, many, _) in rels.items():
                if not many:
                    self.db.execute('CREATE INDEX "%s_%s" ON "%s" ("%s")' % (name, r, name, r))
        metadata = {"configuration": "master", "storeIdentifier": str(uuid.uuid4()).upper(), "modelVersion": "v%d" % version,
                    "versionHash": version_hash(self.entities), "indexHash": index_hash(self.entities), "layoutVersion": 1}
        self.db.executemany("INSERT INTO tdw_metadata (key, value) VALUES (?, ?)", metadata.items())

    def has(self, entity, key):
        attrs, rels = self.entities[entity]
        return key in attrs or key in rels

    def insert(self, entity, **values):
        """Inserts the values the entity has in this version (others are left out); answers the row id."""
        kept = {k: v for k, v in values.items() if self.has(entity, k)}
        kept.setdefault("insertDate", 10.0)
        kept.setdefault("modifiedDate", 20.0)
        cursor = self.db.execute('INSERT INTO "%s" (%s) VALUES (%s)' % (entity, ", ".join('"%s"' % k for k in kept),
                                                                          ", ".join("?" * len(kept))), list(kept.values()))
        return cursor.lastrowid

    def close(self):
        self.db.commit()
        self.db.close()


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def fixture(version, folder, address="ann@example.com", extra_items=0, unplaceable_item=False):
    v = version
    s = Store(os.path.join(folder, "TidewellData.sqlite3"), v)
    # Old releases kept the item folders in the data folder itself before version 7.
    items = os.path.join(folder, "docs") if v < 7 else os.path.join(folder, "backups", "Google Drive")
    reader_items = os.path.join(folder, "backups", "Google Reader")

    if v < 7:
        write_file(os.path.join(folder, "calendars", "ann", "work.ics"), "BEGIN:VCALENDAR\nEND:VCALENDAR\n")

    it1 = s.insert("BackupIteration", iterationStartTime=1000.0, iterationEndTime=1100.0, outdated=1)
    it2 = s.insert("BackupIteration", iterationStartTime=2000.0, iterationEndTime=2100.0, outdated=0)
    it3 = s.insert("BackupIteration", iterationStartTime=3000.0, outdated=0)  # never finished

    ann = s.insert("Account", username=address, lastStatus=1, dirPath="ann", enabled=1, docsEnabled=1, calendarEnabled=0,
                   contactsEnabled=1, autoAddNewLabels=0, backupUnlabeled=0, extensiblePropertiesData='{"note": "kept"}',
                   lastDocListIteration=it3, lastCalendarListIteration=it2, lastContactListIteration=it2, lastReaderListIteration=it3)
    bo = s.insert("Account", username="bo@example.com", lastStatus=2, dirPath="bo", enabled=0, docsEnabled=0, calendarEnabled=0,
                  contactsEnabled=0, autoAddNewLabels=1, backupUnlabeled=1, lastDocListIteration=it2)
    if v >= 8:
        for account, service, enabled, last in [(ann, "docs", 1, it3), (ann, "calendar", 0, it2), (ann, "contacts", 1, None),
                                                (ann, "reader", 1, it3), (ann, "mail", 1, it3), (bo, "docs", 0, it2)]:
            s.insert("AccountServiceSetting", account=account, service=service, enabled=enabled, lastListIteration=last,
                     storeFilename="old-name", firstIterationStartTime=500.0 if service == "docs" else None)

    # Items of ann's Drive: a document with two revisions in a folder, a folder, and one gone from the list.
    base = "ann/Plan" if v >= 4 else None
    folder_doc = s.insert("Doc", account=ann, docId="f1", docType="folder", service="docs", dirPath="ann/Folder", includeInStatus=1,
                          deleted=0)
    plan = s.insert("Doc", account=ann, docId="d1", docType="document", service="docs", dirPath=base, includeInStatus=0, deleted=0)
    gone = s.insert("Doc", account=ann, docId="d2", docType="document", service="docs", dirPath="ann/Old", includeInStatus=1,
                    deleted=1)
    revs = {}
    for key, doc, first, last, export, name, inserted, latest in [
            ("r1", plan, it1, it1, 3, "Plan v1", 100.0, 0), ("r2", plan, it2, it3, 3, "Plan\r\nv2", 200.0, 1),
            ("r3", gone, it1, it1, 1, "Old", 150.0, 1), ("rf", folder_doc, it1, it3, 0, "Folder", 120.0, 1)]:
        old_path = ("%s/%s.txt" % ("ann/Plan" if v >= 4 else "ann", key)) if export == 3 else None
        revs[key] = s.insert("DocRev", doc=doc, iterationFirstSeen=first, iterationLastSeen=last, exportStatus=export, exportType="txt",
                             etag="e-" + key, dirPath="ann/Plan" if doc == plan else None, filePath=old_path, title=name,
                             starred=1, ownerName="Ann", parentFolders='["f1"]' if key == "r2" else None, latest=latest,
                             insertDate=inserted, shared=1, sortTitle="ignored", isUnread=1,
                             firstSeenDate={it1: 1000.0, it2: 2000.0}[first], lastSeenDate={it1: 1000.0, it2: 2000.0, it3: 3000.0}[last],
                             obsoletedDate=2000.0 if key == "r1" else (1000.001 if key == "r3" else None))
        if old_path:
            write_file(os.path.join(items, old_path), "content of %s\n" % key)
        if v <= 4:
            # Sightings: the revision as seen in each iteration.
            for n, seen in enumerate([first, last] if first != last else [first]):
                s.insert("DocMetaRev", docRev=revs[key], iterationFirstSeen=seen, iterationLastSeen=seen, insertDate=inserted + n,
                         title=name.replace("\r\n", " ") + ("" if n == 0 else " (seen)"), starred=n, ownerName="Ann %d" % n,
                         parentFolders='["f1"]' if key == "r2" else None)
    for n in range(extra_items):
        extra = s.insert("Doc", account=ann, docId="x%d" % n, docType="document", service="docs", dirPath="ann/x%d" % n,
                         includeInStatus=1, deleted=0)
        extra_rev = s.insert("DocRev", doc=extra, iterationFirstSeen=it3, iterationLastSeen=it3, exportStatus=1, title="Extra %d" % n,
                             latest=1, insertDate=500.0 + n, firstSeenDate=3000.0, lastSeenDate=3000.0)
        if v <= 4:
            s.insert("DocMetaRev", docRev=extra_rev, iterationFirstSeen=it3, iterationLastSeen=it3, insertDate=500.0 + n, title="Extra %d" % n)
    if v >= 11:
        s.insert("DocParent", doc=plan, parentDoc=folder_doc, assocCurrent=1, firstSeenDate=2000.0, lastSeenDate=3000.0)
    if unplaceable_item:
        if v < 8:
            sys.exit("--unplaceable-item needs version 8 or later")
        event = s.insert("Doc", account=bo, docId="c1", docType="event", service="calendar", dirPath="bo/Dinner", includeInStatus=1,
                         deleted=0)
        for title, first, last, inserted, latest in [("Dinner", it1, it1, 160.0, 0), ("Dinner at 8", it2, it3, 260.0, 1)]:
            s.insert("DocRev", doc=event, iterationFirstSeen=first, iterationLastSeen=last, exportStatus=1, exportType="ics",
                     etag="e-" + title, title=title, latest=latest, insertDate=inserted, firstSeenDate={it1: 1000.0, it2: 2000.0}[first],
                     lastSeenDate={it1: 1000.0, it3: 3000.0}[last], obsoletedDate=2000.0 if latest == 0 else None)
        if v >= 11:
            s.insert("DocParent", doc=event, parentDoc=folder_doc, assocCurrent=1, firstSeenDate=2000.0, lastSeenDate=3000.0)

    if v >= 7:
        # A bookmark never backed up whose folder name holds a line break.
        mark = s.insert("Doc", account=ann, docId="k1", docType="bookmark", service="reader", dirPath="Starred/Tide\nnews",
                        includeInStatus=1, deleted=0)
        s.insert("DocRev", doc=mark, iterationFirstSeen=it3, iterationLastSeen=it3, exportStatus=1, exportType="html",
                 dirPath="Starred/Tide\nnews", filePath="Starred/Tide\nnews/page.html", title="Tide news", latest=1,
                 insertDate=300.0, firstSeenDate=3000.0, lastSeenDate=3000.0)
        os.makedirs(os.path.join(reader_items, "Starred", "Tide\nnews"), exist_ok=True)

    if v >= 10:
        m1 = s.insert("Doc", account=ann, docId="m1", docType="message", service="mail", messageHash="h1", allMailUid="u1", allMailSeq=1000,
                      includeInStatus=1, deleted=0)
        m2 = s.insert("Doc", account=ann, docId="m2", docType="message", service="mail", messageHash="h2", allMailUid="u2", allMailSeq=1001,
                      deletedDate=2500.0, includeInStatus=1, deleted=1)
        s.insert("DocRev", doc=m1, iterationFirstSeen=it2, iterationLastSeen=it3, exportStatus=3, title="Hello", sortTitle="hello",
                 isUnread=1, latest=1, insertDate=400.0, firstSeenDate=2000.0, lastSeenDate=3000.0)
        s.insert("DocRev", doc=m2, iterationFirstSeen=it1, iterationLastSeen=it2, exportStatus=3, title="Bye", sortTitle="bye", isUnread=0,
                 latest=1, notLatestDate=2050.0, insertDate=410.0, firstSeenDate=1000.0, lastSeenDate=2000.0, obsoletedDate=2000.0)
        folders = {}
        for path, kind, count in [("INBOX", 2, 2), ("[Gmail]/All Mail", 5, 2), ("Work", 1, None)]:
            props = {"extMailFolderType": kind, "extEncodedFolderPath": path.replace(" ", "&-")}
            if count is not None:
                props["extMailFolderNumMessages"] = count
            folders[path] = s.insert("MailFolder", account=ann, folderPath=path, backup=0 if path == "Work" else 1,
                                     extensiblePropertiesData=json.dumps(props), folderType=kind, encodedFolderPath=path.replace(" ", "&-"),
                                     current=1, firstSeenDate=1000.0, lastSeenDate=3000.0)
        for path, message_hash in [("INBOX", "h1"), ("[Gmail]/All Mail", "h1"), ("[Gmail]/All Mail", "h2"), ("Work", "h9")]:
            s.insert("MailItem", mailFolder=folders[path], messageHash=message_hash, current=1, firstSeenDate=1000.0)
        if v >= 11:
            s.insert("BackupSettingHistory", account=ann, service="mail", settingName="backupunlabeled", current=1, backupEnabled=0,
                     firstSeenDate=1000.0)
    s.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("version", type=int)
    parser.add_argument("folder")
    parser.add_argument("--address", default="ann@example.com")
    parser.add_argument("--extra-items", type=int, default=0)
    parser.add_argument("--unplaceable-item", action="store_true")
    arguments = parser.parse_args()
    fixture(arguments.version, arguments.folder, arguments.address, arguments.extra_items, arguments.unplaceable_item)
