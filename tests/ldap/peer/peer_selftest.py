#!/usr/bin/python3
"""Checks the scripted LDAP peer against a real client, OpenLDAP's ldapsearch:
its answers must parse, and its request log must show what the client sent."""

import base64
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "ldap_peer.py")
sys.path.insert(0, HERE)
import ldap_peer  # noqa: E402  (its BER helpers)


class PeerProcess:
    def __init__(self, *args):
        self.dir = tempfile.TemporaryDirectory(prefix="ldap_peer_")
        self.log = os.path.join(self.dir.name, "requests.jsonl")
        port_file = os.path.join(self.dir.name, "port")
        self.process = subprocess.Popen([sys.executable, PEER, "--port", "0", "--port-file", port_file,
                                         "--log", self.log, *args], stdout=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(port_file):
                break
            if self.process.poll() is not None:
                raise RuntimeError("peer exited with %d" % self.process.returncode)
            time.sleep(0.05)
        with open(port_file) as f:
            self.url = "ldap://127.0.0.1:%d" % int(f.read())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.dir.cleanup()

    def requests(self, op=None):
        with open(self.log) as f:
            lines = [json.loads(line) for line in f]
        return [r for r in lines if op is None or r.get("op") == op]

    def events(self):
        return [r["event"] for r in self.requests() if "event" in r]

    def search(self, *args, timeout=20):
        """ldapsearch's exit code and output."""
        run = subprocess.run(["timeout", str(timeout), "ldapsearch", "-x", "-LLL", "-o", "ldif_wrap=no",
                              "-H", self.url, *args], capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr


class PeerTest(unittest.TestCase):
    def start(self, *args):
        peer = PeerProcess(*args)
        self.addCleanup(peer.stop)
        return peer

    def test_root_entry(self):
        peer = self.start()
        rc, out = peer.search("-s", "base", "-b", "", "defaultNamingContext", "configurationNamingContext")
        self.assertEqual(rc, 0, out)
        self.assertIn("defaultNamingContext: DC=Tarnwick", out)
        self.assertIn("configurationNamingContext: CN=Configuration,DC=Tarnwick", out)
        search, = peer.requests("search")
        self.assertEqual((search["base"], search["scope"], search["filter"]), ("", 0, "(objectclass=*)"))
        self.assertEqual(search["attributes"], ["defaultNamingContext", "configurationNamingContext"])

    def test_scopes_and_missing_base(self):
        peer = self.start("--entries", "3")
        cases = [("base", "CN=obj0001,DC=Tarnwick", ["CN=obj0001,DC=Tarnwick"]),
                 ("one", "DC=Tarnwick", ["CN=obj0000,DC=Tarnwick", "CN=obj0001,DC=Tarnwick",
                                         "CN=obj0002,DC=Tarnwick"]),
                 ("base", "dc=tarnwick", [])]
        for scope, base, dns in cases:
            rc, out = peer.search("-s", scope, "-b", base, "cn")
            self.assertEqual(rc, 0, out)
            self.assertEqual(re.findall(r"^dn: (.*)$", out, re.M), dns)
        rc, out = peer.search("-s", "sub", "-b", "CN=missing,DC=Tarnwick")
        self.assertEqual(rc, 32, out)

    def test_plain_search_is_cut_short_and_paging_returns_all(self):
        peer = self.start("--mode", "paged")
        rc, out = peer.search("-s", "one", "-b", "DC=Tarnwick", "(objectClass=*)", "cn")
        self.assertEqual(rc, 4, out)
        self.assertEqual(len(re.findall(r"^dn: ", out, re.M)), 2)

        rc, out = peer.search("-s", "one", "-b", "DC=Tarnwick", "-E", "pr=2/noprompt", "cn")
        self.assertEqual(rc, 0, out)
        self.assertEqual(re.findall(r"^cn: (.*)$", out, re.M), ["obj%04d" % i for i in range(5)])

        plain, *pages = peer.requests("search")
        self.assertEqual(plain["controls"], [])
        self.assertEqual(plain["size_limit"], 0)
        cookies = [bytes.fromhex(p["controls"][0]["decoded"]["cookie_hex"]) for p in pages]
        self.assertEqual(cookies, [b"", b"peer-page-2", b"peer-page-4"])
        self.assertEqual({p["controls"][0]["oid"] for p in pages}, {"1.2.840.113556.1.4.319"})

    def test_client_size_limit_stops_a_paged_search(self):
        peer = self.start("--mode", "paged", "--entries", "7")
        rc, out = peer.search("-z", "3", "-s", "one", "-b", "DC=Tarnwick", "-E", "pr=2/noprompt", "cn")
        self.assertEqual(rc, 4, out)
        self.assertEqual(len(re.findall(r"^dn: ", out, re.M)), 3)
        self.assertEqual({r["size_limit"] for r in peer.requests("search")}, {3})

    def test_dirsync_rounds_with_cookies(self):
        peer = self.start("--mode", "dirsync", "--dirsync-rounds", "3", "--dirsync-per-round", "2")
        cookie, names, flags = b"", [], []
        for _ in range(5):
            rc, out = peer.search("-s", "sub", "-b", "DC=Tarnwick", "-E",
                                  "!dirSync=0/1048576/" + base64.b64encode(cookie).decode(), "cn")
            self.assertEqual(rc, 0, out)
            names += re.findall(r"^cn: (.*)$", out, re.M)
            flags.append(int(re.search(r"continueFlag=(\d+)", out).group(1)))
            cookie = re.search(r"^# cookie: (.*)$", out, re.M).group(1).encode()
            if flags[-1] == 0:
                break
        self.assertEqual(flags, [1, 1, 0])
        self.assertEqual(names, ["obj%04d" % i for i in range(5)])
        self.assertEqual(cookie, b"peer-dirsync-final")

        sent = [r["controls"][0] for r in peer.requests("search")]
        self.assertTrue(all(c["critical"] and c["oid"] == "1.2.840.113556.1.4.841" for c in sent))
        self.assertEqual([bytes.fromhex(c["decoded"]["cookie_hex"]) for c in sent],
                         [b"", b"peer-dirsync-1", b"peer-dirsync-2"])
        self.assertEqual(sent[0]["decoded"]["max_bytes"], 1048576)

        # The final cookie asks again: nothing new, no more data.
        rc, out = peer.search("-s", "sub", "-b", "DC=Tarnwick", "-E",
                              "!dirSync=0/0/" + base64.b64encode(cookie).decode(), "cn")
        self.assertEqual((rc, re.findall(r"^dn: ", out, re.M)), (0, []), out)
        self.assertIn("continueFlag=0", out)
        # A cookie it never gave is refused.
        rc, out = peer.search("-s", "sub", "-b", "DC=Tarnwick", "-E", "!dirSync=0/0/Z2FyYmFnZQ==")
        self.assertEqual(rc, 53, out)

    def test_stall_answers_the_root_entry_then_nothing(self):
        peer = self.start("--mode", "stall")
        rc, out = peer.search("-s", "base", "-b", "", "defaultNamingContext", timeout=10)
        self.assertEqual(rc, 0, out)
        rc, out = peer.search("-s", "one", "-b", "DC=Tarnwick", timeout=2)
        self.assertEqual(rc, 124, out)  # killed by timeout: never answered
        self.assertEqual(peer.requests("search")[-1]["base"], "DC=Tarnwick")

    def test_stall_bind_never_answers(self):
        peer = self.start("--mode", "stall-bind")
        rc, out = peer.search("-s", "base", "-b", "", timeout=2)
        self.assertEqual(rc, 124, out)
        self.assertEqual([r["op"] for r in peer.requests() if "op" in r], ["bind"])

    def test_drop_closes_the_connection(self):
        for mode, root_answered in (("drop", True), ("drop-bind", False)):
            peer = self.start("--mode", mode)
            rc, out = peer.search("-s", "base", "-b", "", timeout=10)
            self.assertEqual(rc == 0, root_answered, out)
            rc, out = peer.search("-s", "one", "-b", "DC=Tarnwick", timeout=10)
            self.assertNotIn(rc, (0, 124), out)
            self.assertIn("Can't contact LDAP server", out)
            self.assertIn("drop", peer.events())

    def test_binds_of_every_kind_succeed_and_passwords_are_not_logged(self):
        peer = self.start()
        rc, out = peer.search("-D", "CN=someone,DC=Tarnwick", "-w", "s3cret-pass", "-s", "base", "-b", "")
        self.assertEqual(rc, 0, out)
        # A SASL bind as a GSSAPI client opens it (no client here has such a
        # mechanism without Kerberos, so the request is sent by hand).
        token = b"\x60\x0bnot-a-token"
        bind = ldap_peer.message(1, ldap_peer.seq(ldap_peer.ber_int(3), ldap_peer.octets(b""), ldap_peer.seq(
            ldap_peer.octets("GSSAPI"), ldap_peer.octets(token), tag=0xA3), tag=0x60))
        with socket.create_connection(("127.0.0.1", int(peer.url.rsplit(":", 1)[1])), timeout=10) as conn:
            conn.sendall(bind)
            reply = conn.recv(4096)
        _, body, _ = ldap_peer.read_tlv(reply, 0)
        (_, msgid), (tag, op) = ldap_peer.children(body)
        self.assertEqual((ldap_peer.as_int(msgid), tag, ldap_peer.as_int(ldap_peer.children(op)[0][1])), (1, 0x61, 0))
        simple, sasl = peer.requests("bind")
        self.assertEqual((simple["auth"], simple["name"], simple["password_length"]),
                         ("simple", "CN=someone,DC=Tarnwick", 11))
        self.assertEqual((sasl["auth"], sasl["mechanism"], sasl["credentials_length"]), ("sasl", "GSSAPI", len(token)))
        with open(peer.log) as f:
            self.assertNotIn("s3cret", f.read())

    def test_ranged_values(self):
        peer = self.start("--values", "member=7", "--range-limit", "3")
        base = ("-s", "base", "-b", "CN=obj0000,DC=Tarnwick", "(objectClass=*)")
        cases = [(["member"], "member;range=0-2", 0, 3),
                 (["member;range=3-*"], "member;range=3-5", 3, 3),
                 (["member;range=6-*"], "member;range=6-*", 6, 1),
                 (["member;range=1-1"], "member;range=1-1", 1, 1),
                 (["cn"], "cn", None, 1)]
        for asked, name, first, count in cases:
            rc, out = peer.search(*base, *asked)
            self.assertEqual(rc, 0, out)
            values = [line.split(": ", 1)[1] for line in out.splitlines() if line.startswith(name + ":")]
            self.assertEqual(len(values), count, out)
            if first is not None:
                self.assertEqual(values[0], "member %05d" % first, out)
        # The root entry is never ranged; neither are entries without many values.
        rc, out = peer.search("-s", "one", "-b", "DC=Tarnwick", "(objectClass=*)", "member")
        self.assertEqual(rc, 0, out)
        self.assertIn("member;range=0-2: member 00000", out)
        self.assertEqual(out.count("member;range="), 3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
