"""Starts the demo's servers the way scripts/demo does (tools/demo/servers.sh) and checks that
the sample account answers where the program is sent, that stopping ends exactly the
servers that were started, and that they end with the process that started them."""
import imaplib
import json
import os
import re
import shlex
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.environ.get("TDW_SOURCE_ROOT") or os.path.join(os.path.dirname(__file__), "..", "..", "..")
SERVERS = os.path.join(ROOT, "tools", "demo", "servers.sh")
ADDRESS = "demo@example.com"
PASSWORD = "demo"
TOKEN = "ya29.demo-sample-account"
REFRESH_TOKEN = "1//demo-sample-account"
SECOND_ADDRESS = "demo2@example.com"
SECOND_TOKEN = "ya29.demo2-sample-account"
REDIRECT_URI = "http://127.0.0.1:5555/"


def servers(command, folder):
    subprocess.run([SERVERS, command, folder], check=True, timeout=120, stdout=subprocess.DEVNULL)


def read_env(folder):
    env = {}
    with open(os.path.join(folder, "servers.env"), encoding="utf-8") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            env[name] = shlex.split(value)[0]
    return env


def running(pid):
    """True while the process exists and is not a zombie waiting for its parent."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def host_map(env):
    """{(host, port): (address, port)} from TDW_HOST_MAP, the program's view of the servers."""
    mapping = {}
    for entry in env["TDW_HOST_MAP"].split(","):
        source, target = entry.split("=")
        host, _, port = source.partition(":")
        address, target_port = target.rsplit(":", 1)
        mapping[(host, int(port or 443))] = (address, int(target_port))
    return mapping


def https_get(env, url_host, path, token):
    """A GET over TLS to where TDW_HOST_MAP sends url_host, checked against the demo's CA under
    the real host name, as the program's HTTP layer does; (status, body)."""
    return https_request(env, url_host, "GET %s HTTP/1.1\r\nAuthorization: Bearer %s\r\n" % (path, token))


def https_post_form(env, url_host, path, form):
    body = urllib.parse.urlencode(form)
    return https_request(env, url_host, "POST %s HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: %d\r\n" % (path, len(body)), body)


def https_request(env, url_host, head, body=""):
    address = host_map(env)[(url_host, 443)]
    context = ssl.create_default_context(cafile=env["TDW_EXTRA_CA"])
    with socket.create_connection(address, timeout=30) as raw, \
            context.wrap_socket(raw, server_hostname=url_host) as tls:
        tls.sendall(("%sHost: %s\r\nConnection: close\r\n\r\n%s" % (head, url_host, body)).encode())
        answer = b""
        while chunk := tls.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split()[1]), body.decode()


def imap(env):
    context = ssl.create_default_context(cafile=env["TDW_EXTRA_CA"])
    return imaplib.IMAP4_SSL("127.0.0.1", int(env["IMAP_PORT"]), ssl_context=context, timeout=30)


def imap_login(env, user, token):
    """A session logged in with XOAUTH2, or None when the server refuses the token."""
    client = imap(env)
    answers = iter([("user=%s\x01auth=Bearer %s\x01\x01" % (user, token)).encode(), b""])  # b"": the failure step
    try:
        client.authenticate("XOAUTH2", lambda _: next(answers))
        return client
    except imaplib.IMAP4.error:
        client.shutdown()
        return None


def browser_request(env, method, path, form=None):
    """A request as the user's browser makes it: plain HTTP to the consent page's address, no
    host map, no CA; (status, headers, body)."""
    url = urllib.parse.urlsplit(env["TDW_AUTHORIZATION_URL"])
    body = urllib.parse.urlencode(form) if form is not None else ""
    head = "%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n" % (method, path, url.netloc)
    if form is not None:
        head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n" % len(body)
    with socket.create_connection((url.hostname, url.port), timeout=30) as raw:
        raw.sendall((head + "\r\n" + body).encode())
        answer = b""
        while chunk := raw.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return int(lines[0].split()[1]), headers, body.decode()


def consent_page(env, login_hint):
    """The consent page the program sends the browser to, asking for mail and Drive."""
    query = urllib.parse.urlencode({"response_type": "code", "client_id": "demo-client", "state": "s",
                                    "redirect_uri": REDIRECT_URI, "login_hint": login_hint,
                                    "scope": "https://www.googleapis.com/auth/userinfo.email https://mail.google.com/ "
                                             "https://www.googleapis.com/auth/drive.readonly"})
    status, _, page = browser_request(env, "GET", urllib.parse.urlsplit(env["TDW_AUTHORIZATION_URL"]).path + "?" + query)
    assert status == 200, page
    return page


def sign_in(env, login_hint, **fields):
    """Allow on the consent page (with the form's other fields as given), and the code
    exchanged as the program exchanges it: the tokens."""
    page = consent_page(env, login_hint)
    action = re.search(r'<form method="post" action="([^"]+)"', page).group(1)
    form = dict(fields, request=re.search(r'name="request" value="([^"]+)"', page).group(1), decision="allow")
    status, headers, body = browser_request(env, "POST", action, form)
    assert status == 302, body
    code = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(headers["location"]).query))["code"]
    status, body = https_post_form(env, "accounts.google.com", "/o/oauth2/token", {
        "grant_type": "authorization_code", "code": code, "client_id": "demo-client", "redirect_uri": REDIRECT_URI})
    assert status == 200, body
    return json.loads(body)


def drive_files(env, token):
    """The account's Drive files by title."""
    status, body = https_get(env, "www.googleapis.com", "/drive/v2/files", token)
    assert status == 200, body
    return {f["title"]: f for f in json.loads(body).get("items", [])}


def post_control(url, request):
    """(status, JSON answer) of a POST to a control endpoint of either fake."""
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with direct.open(urllib.request.Request(url, json.dumps(request).encode(), method="POST"), timeout=30) as answer:
            return answer.status, json.load(answer)
    except urllib.error.HTTPError as e:
        return e.code, json.load(e)


def google_control(env, name, request):
    return post_control("http://127.0.0.1:%s/_control/%s" % (env["GOOGLE_HTTP_PORT"], name), request)


def imap_control(env, request):
    return post_control("http://127.0.0.1:%s/" % env["IMAP_CONTROL_PORT"], request)


class SampleAccountTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.folder = os.path.join(cls.tmp.name, "servers")
        servers("start", cls.folder)
        cls.env = read_env(cls.folder)

    @classmethod
    def tearDownClass(cls):
        servers("stop", cls.folder)
        cls.tmp.cleanup()

    def test_environment_names_the_accounts_and_every_google_host(self):
        self.assertEqual((self.env["DEMO_ADDRESS"], self.env["DEMO_SECOND_ADDRESS"]), (ADDRESS, SECOND_ADDRESS))
        hosts = {host for host, _ in host_map(self.env)}
        for host in ("accounts.google.com", "www.googleapis.com", "www.google.com", "picasaweb.google.com"):
            self.assertIn(host, hosts)

    def test_imap_lists_the_labels_of_the_sample_mailbox(self):
        client = imap(self.env)
        try:
            self.assertEqual(client.login(ADDRESS, PASSWORD)[0], "OK")
            status, lines = client.list()
            self.assertEqual(status, "OK")
            names = {shlex.split(line.decode())[-1] for line in lines}
            for name in ("INBOX", "Work", "Personal/Family", "Travel Plans", "Receipts",
                         "[Gmail]/All Mail", "[Gmail]/Sent Mail", "[Gmail]/Spam", "[Gmail]/Trash"):
                self.assertIn(name, names)
            status, count = client.select('"[Gmail]/All Mail"', readonly=True)
            self.assertEqual((status, count), ("OK", [b"400"]))
            client.select("INBOX", readonly=True)
            status, data = client.fetch("1", "(BODY.PEEK[HEADER.FIELDS (TO)])")
            self.assertEqual(status, "OK")
            self.assertIn(ADDRESS.encode(), data[0][1])
        finally:
            client.logout()

    def test_imap_takes_the_access_token_the_fake_google_knows(self):
        client = imap(self.env)
        try:
            answer = "user=%s\x01auth=Bearer %s\x01\x01" % (ADDRESS, TOKEN)
            self.assertEqual(client.authenticate("XOAUTH2", lambda _: answer.encode())[0], "OK")
        finally:
            client.logout()

    def test_imap_takes_an_access_token_the_fake_google_issues_later(self):
        status, body = https_post_form(self.env, "accounts.google.com", "/o/oauth2/token", {
            "grant_type": "refresh_token", "refresh_token": REFRESH_TOKEN, "client_id": "demo-client"})
        self.assertEqual(status, 200)
        issued = json.loads(body)["access_token"]
        self.assertNotEqual(issued, TOKEN)
        for mech, text, expect in (
                ("XOAUTH2", "user=%s\x01auth=Bearer %s\x01\x01" % (ADDRESS, issued), "OK"),
                ("OAUTHBEARER", "n,a=%s,\x01auth=Bearer %s\x01\x01" % (ADDRESS, issued), "OK"),
                ("XOAUTH2", "user=%s\x01auth=Bearer %s\x01\x01" % (ADDRESS, issued + "x"), "NO")):
            with self.subTest(mech=mech, text=text):
                client = imap(self.env)
                try:
                    answers = iter([text.encode(), b""])  # the failure step takes an empty answer
                    try:
                        result = client.authenticate(mech, lambda _: next(answers))[0]
                    except imaplib.IMAP4.error:
                        result = "NO"
                    self.assertEqual(result, expect)
                finally:
                    client.shutdown()

    def test_a_browser_finds_the_consent_page_without_the_host_map(self):
        url = urllib.parse.urlsplit(self.env["TDW_AUTHORIZATION_URL"])
        self.assertEqual((url.scheme, url.hostname), ("http", "127.0.0.1"))
        self.assertIn('id="submit_approve_access"', consent_page(self.env, ADDRESS))

    def test_google_answers_for_the_sample_account(self):
        status, body = https_get(self.env, "www.googleapis.com", "/userinfo/email", TOKEN)
        self.assertEqual(status, 200)
        self.assertIn(ADDRESS, body)
        status, _ = https_get(self.env, "www.googleapis.com", "/calendar/v3/users/me/calendarList?maxResults=1", TOKEN)
        self.assertEqual(status, 200)
        status, body = https_get(self.env, "www.googleapis.com", "/calendar/v3/calendars/demo%40example.com/events", TOKEN)
        self.assertEqual(status, 200)
        self.assertIn("ev-swim_20260112T180000Z", body)
        status, _ = https_get(self.env, "www.googleapis.com", "/calendar/v3/users/me/calendarList?maxResults=1", "ya29.unknown")
        self.assertEqual(status, 401)


    def test_the_second_account_signs_in_through_the_consent_page_to_both_servers(self):
        page = consent_page(self.env, SECOND_ADDRESS)
        self.assertEqual(re.findall(r'<option value="([^"]+)">', page), [ADDRESS, SECOND_ADDRESS])
        tokens = sign_in(self.env, SECOND_ADDRESS)
        status, body = https_get(self.env, "www.googleapis.com", "/userinfo/email", tokens["access_token"])
        self.assertEqual((status, json.loads(body)["data"]["email"]), (200, SECOND_ADDRESS))
        self.assertEqual(set(drive_files(self.env, tokens["access_token"])), {"Recipes", "Bean soup", "Shopping list.txt"})
        for token in (tokens["access_token"], SECOND_TOKEN):
            client = imap_login(self.env, SECOND_ADDRESS, token)
            self.assertIsNotNone(client, token)
            try:
                self.assertEqual(client.select('"[Gmail]/All Mail"', readonly=True), ("OK", [b"40"]))
                client.select("INBOX", readonly=True)
                self.assertIn(SECOND_ADDRESS.encode(), client.fetch("1", "(BODY.PEEK[HEADER.FIELDS (TO)])")[1][0][1])
            finally:
                client.logout()
        # A token is good for its own account only, on either server.
        self.assertIsNone(imap_login(self.env, ADDRESS, tokens["access_token"]))
        self.assertIsNone(imap_login(self.env, SECOND_ADDRESS, TOKEN))
        self.assertNotIn("Bean soup", drive_files(self.env, TOKEN))

    def test_the_browser_chooses_the_account_or_the_fake_is_told_it(self):
        page = consent_page(self.env, ADDRESS)
        self.assertIn('name="email" value="%s"' % ADDRESS, page)

        def signed_in(**fields):
            tokens = sign_in(self.env, ADDRESS, **fields)
            return json.loads(https_get(self.env, "www.googleapis.com", "/userinfo/email", tokens["access_token"])[1])["data"]["email"]

        self.assertEqual(signed_in(), ADDRESS)
        self.assertEqual(signed_in(email=SECOND_ADDRESS), SECOND_ADDRESS)
        self.assertEqual(google_control(self.env, "sign_in_as", {"email": SECOND_ADDRESS})[0], 200)
        try:
            self.assertIn('name="email" value="%s"' % SECOND_ADDRESS, consent_page(self.env, ADDRESS))
            self.assertEqual(signed_in(), SECOND_ADDRESS)
        finally:
            self.assertEqual(google_control(self.env, "sign_in_as", {"email": None})[0], 200)
        self.assertEqual(signed_in(), ADDRESS)


class ChangingServersTest(unittest.TestCase):
    """The controls that end-to-end journeys use between two backups, on servers of their own."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.folder = os.path.join(cls.tmp.name, "servers")
        servers("start", cls.folder)
        cls.env = read_env(cls.folder)

    @classmethod
    def tearDownClass(cls):
        servers("stop", cls.folder)
        cls.tmp.cleanup()

    def test_revoking_logs_the_account_out_of_both_servers_until_it_signs_in_again(self):
        self.addCleanup(google_control, self.env, "reset", {})
        status, body = https_post_form(self.env, "accounts.google.com", "/o/oauth2/token", {
            "grant_type": "refresh_token", "refresh_token": REFRESH_TOKEN, "client_id": "demo-client"})
        self.assertEqual(status, 200)
        refreshed = json.loads(body)["access_token"]
        for token in (TOKEN, refreshed):
            imap_login(self.env, ADDRESS, token).logout()

        status, answer = google_control(self.env, "revoke", {"email": ADDRESS})
        self.assertEqual((status, answer["ok"]), (200, True))
        status, body = https_post_form(self.env, "accounts.google.com", "/o/oauth2/token", {
            "grant_type": "refresh_token", "refresh_token": REFRESH_TOKEN, "client_id": "demo-client"})
        self.assertEqual((status, json.loads(body)["error"]), (400, "invalid_grant"))
        for token in (TOKEN, refreshed):
            with self.subTest(token=token):
                self.assertEqual(https_get(self.env, "www.googleapis.com", "/drive/v2/files", token)[0], 401)
                self.assertIsNone(imap_login(self.env, ADDRESS, token))
        # The other account keeps its grants.
        self.assertIn("Bean soup", drive_files(self.env, SECOND_TOKEN))
        imap_login(self.env, SECOND_ADDRESS, SECOND_TOKEN).logout()

        tokens = sign_in(self.env, ADDRESS)
        self.assertIn("Lease.pdf", drive_files(self.env, tokens["access_token"]))
        client = imap_login(self.env, ADDRESS, tokens["access_token"])
        self.assertIsNotNone(client)
        client.logout()
        status, _ = https_post_form(self.env, "accounts.google.com", "/o/oauth2/token", {
            "grant_type": "refresh_token", "refresh_token": tokens["refresh_token"], "client_id": "demo-client"})
        self.assertEqual(status, 200)

    def test_one_request_to_each_server_changes_the_sample_between_two_backups(self):
        before = drive_files(self.env, SECOND_TOKEN)
        # Past the sample's runs: refused, and nothing changes.
        self.assertEqual(google_control(self.env, "run", {"count": 3})[0], 400)
        self.assertEqual(drive_files(self.env, TOKEN)["Planting plan"]["parents"][0]["id"], "fo-garden")

        self.assertEqual(google_control(self.env, "run", {"count": 2}), (200, {"ok": True, "run": 2}))
        files = drive_files(self.env, TOKEN)
        self.assertNotIn("Planting plan", files)
        self.assertEqual(files["Planting plan 2026"]["id"], "doc-plan")
        self.assertTrue(files["shed.jpg"]["labels"]["trashed"])
        for title in ("Lease.pdf", "Garden", "Notes.txt"):
            self.assertEqual([p["id"] for p in files[title]["parents"]], ["root"], title)
        self.assertEqual(drive_files(self.env, SECOND_TOKEN), before)

        inbox_before = imap_control(self.env, {"op": "messages", "folder": "INBOX"})[1]["result"]["messages"]
        status, answer = imap_control(self.env, {"op": "run"})
        self.assertEqual(status, 200)
        self.assertEqual(answer["result"]["run"], 1)
        flagged, unlabelled, expunged, arrived = answer["result"]["results"]
        inbox_before = {m["msgid"]: m for m in inbox_before}
        self.assertNotIn("\\Flagged", inbox_before[flagged["msgid"]]["flags"])
        self.assertIn("\\Flagged", flagged["flags"])
        self.assertNotIn("Work", unlabelled["labels"])
        self.assertTrue(expunged["expunged"])
        self.assertEqual(imap_control(self.env, {"op": "run"})[0], 400)

        # What a client sees: the new message last in the Inbox, the expunged one gone.
        client = imap_login(self.env, ADDRESS, TOKEN)
        try:
            status, count = client.select("INBOX", readonly=True)
            self.assertEqual(int(count[0]), len(inbox_before) + 1 - (expunged["msgid"] in inbox_before))
            status, data = client.fetch(count[0].decode(), "(X-GM-MSGID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            self.assertIn(b"X-GM-MSGID %d " % arrived["msgid"], data[0][0])
            self.assertEqual(data[0][1].strip(), b"Subject: Seed swap on Saturday")
            client.select('"[Gmail]/All Mail"', readonly=True)
            status, found = client.uid("SEARCH", "X-GM-MSGID", str(expunged["msgid"]))
            self.assertEqual((status, found), ("OK", [b""]))
            status, found = client.uid("SEARCH", "X-GM-LABELS", "Work", "X-GM-MSGID", str(unlabelled["msgid"]))
            self.assertEqual((status, found), ("OK", [b""]))
        finally:
            client.logout()


class StopTest(unittest.TestCase):
    def test_stop_ends_its_own_servers_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as tmp:
            first, second = os.path.join(tmp, "first"), os.path.join(tmp, "second")
            servers("start", first)
            try:
                servers("start", second)
                try:
                    first_env, second_env = read_env(first), read_env(second)
                    first_pids = [int(first_env["GOOGLE_PID"]), int(first_env["IMAP_PID"])]
                    second_pids = [int(second_env["GOOGLE_PID"]), int(second_env["IMAP_PID"])]
                    servers("stop", first)
                    self.assertEqual([pid for pid in first_pids if running(pid)], [])
                    self.assertTrue(all(running(pid) for pid in second_pids))
                    client = imap(second_env)
                    self.assertEqual(client.login(ADDRESS, PASSWORD)[0], "OK")
                    client.logout()
                finally:
                    servers("stop", second)
                self.assertEqual([pid for pid in second_pids if running(pid)], [])
            finally:
                servers("stop", first)

    def test_servers_end_when_their_starter_is_killed_outright(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "servers")
            # A starter like scripts/demo: it starts the servers, then waits on something else.
            starter = subprocess.Popen(["bash", "-c", '"$0" start "$1" > /dev/null && echo started && read -r _',
                                        SERVERS, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(starter.stdout.readline(), "started\n")
                env = read_env(folder)
                pids = [int(env["GOOGLE_PID"]), int(env["IMAP_PID"])]
                self.assertTrue(all(running(pid) for pid in pids))
                starter.send_signal(signal.SIGKILL)
                starter.wait()
                # A safety net against a hang, not a measurement.
                for _ in range(600):
                    if not any(running(pid) for pid in pids):
                        break
                    time.sleep(0.1)
                self.assertEqual([pid for pid in pids if running(pid)], [])
            finally:
                starter.kill()
                starter.wait()
                starter.stdin.close()
                starter.stdout.close()
                servers("stop", folder)

    def test_stop_leaves_a_process_that_took_over_a_recorded_pid(self):
        with tempfile.TemporaryDirectory() as folder:
            other = subprocess.Popen(["sleep", "60"])
            try:
                with open(os.path.join(folder, "servers.pids"), "w", encoding="utf-8") as f:
                    f.write("%d %s\n" % (other.pid, os.path.join(ROOT, "tools", "fake-google", "fake_google.py")))
                servers("stop", folder)
                self.assertIsNone(other.poll())
            finally:
                other.kill()
                other.wait()


if __name__ == "__main__":
    unittest.main()
