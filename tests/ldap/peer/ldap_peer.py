#!/usr/bin/python3
"""A scripted LDAP peer for the tests: plays a directory server where no real
server here produces the case (sizeLimitExceeded, paged results, DirSync
cookies, ranged values, a stalled or dropped connection) and records every
request it receives as one JSON line. As a relay over TLS it gives a real
server's answers the ranged values such a server would send. Loopback only.
See README.md beside it."""

import argparse
import json
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time

# ---- BER -------------------------------------------------------------------


class BerError(Exception):
    pass


def read_tlv(data, pos):
    """(tag, value bytes, next position) of the element at pos."""
    if pos + 2 > len(data):
        raise BerError("truncated element")
    tag = data[pos]
    if tag & 0x1F == 0x1F:
        raise BerError("multi-byte tags are not used by LDAP")
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise BerError("bad length")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise BerError("truncated value")
    return tag, data[pos:pos + length], pos + length


def children(value):
    """The elements of a constructed value, as (tag, value) pairs."""
    out, pos = [], 0
    while pos < len(value):
        tag, v, pos = read_tlv(value, pos)
        out.append((tag, v))
    return out


def as_int(value):
    return int.from_bytes(value, "big", signed=True) if value else 0


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


def tlv(tag, value):
    return bytes([tag]) + encode_length(len(value)) + value


def ber_int(n, tag=0x02):
    length = max(1, (n.bit_length() + 8) // 8)
    return tlv(tag, n.to_bytes(length, "big", signed=True))


def ber_enum(n):
    return ber_int(n, 0x0A)


def octets(b, tag=0x04):
    return tlv(tag, b if isinstance(b, bytes) else b.encode("utf-8"))


def seq(*parts, tag=0x30):
    return tlv(tag, b"".join(parts))


# ---- LDAP ------------------------------------------------------------------

OID_PAGED = "1.2.840.113556.1.4.319"
OID_DIRSYNC = "1.2.840.113556.1.4.841"
OID_SD_FLAGS = "1.2.840.113556.1.4.801"
OID_DOMAIN_SCOPE = "1.2.840.113556.1.4.1339"
OID_TREE_DELETE = "1.2.840.113556.1.4.805"

OPS = {0x60: "bind", 0x42: "unbind", 0x63: "search", 0x66: "modify", 0x68: "add", 0x4A: "delete",
       0x6C: "modrdn", 0x6E: "compare", 0x50: "abandon", 0x77: "extended"}
# The response tag of each request that gets one.
RESPONSES = {0x60: 0x61, 0x66: 0x67, 0x68: 0x69, 0x4A: 0x6B, 0x6C: 0x6D, 0x6E: 0x6F, 0x77: 0x78}

SUCCESS, OPERATIONS_ERROR, PROTOCOL_ERROR, SIZE_LIMIT_EXCEEDED = 0, 1, 2, 4
NO_SUCH_OBJECT, UNWILLING_TO_PERFORM = 32, 53


def filter_text(tag, value):
    """RFC 4515 text of a decoded filter (enough for logs and assertions)."""
    def ava():
        (_, a), (_, v) = children(value)
        return a.decode("utf-8", "replace"), escape(v)

    if tag in (0xA0, 0xA1):
        return "(" + ("&" if tag == 0xA0 else "|") + "".join(filter_text(t, v) for t, v in children(value)) + ")"
    if tag == 0xA2:
        (t, v), = children(value)
        return "(!" + filter_text(t, v) + ")"
    if tag in (0xA3, 0xA5, 0xA6, 0xA8):
        a, v = ava()
        return "(%s%s%s)" % (a, {0xA3: "=", 0xA5: ">=", 0xA6: "<=", 0xA8: "~="}[tag], v)
    if tag == 0x87:
        return "(%s=*)" % value.decode("utf-8", "replace")
    if tag == 0xA4:
        (_, a), (_, subs) = children(value)
        pieces = children(subs)
        initial = "".join(escape(v) for t, v in pieces if t == 0x80)
        anys = "".join(escape(v) + "*" for t, v in pieces if t == 0x81)
        final = "".join(escape(v) for t, v in pieces if t == 0x82)
        text = initial + "*" + anys + final
        return "(%s=%s)" % (a.decode("utf-8", "replace"), text)
    return "(?extensible)"


def escape(v):
    out = []
    for b in v:
        c = chr(b)
        if b < 0x20 or b > 0x7E or c in "*()\\":
            out.append("\\%02x" % b)
        else:
            out.append(c)
    return "".join(out)


def decode_control(oid, value):
    """The logged meaning of the request controls the tests look at."""
    try:
        if oid == OID_PAGED and value is not None:
            (_, size), (_, cookie) = children(read_tlv(value, 0)[1])
            return {"size": as_int(size), "cookie_hex": cookie.hex()}
        if oid == OID_DIRSYNC and value is not None:
            (_, flags), (_, max_bytes), (_, cookie) = children(read_tlv(value, 0)[1])
            return {"flags": as_int(flags), "max_bytes": as_int(max_bytes), "cookie_hex": cookie.hex()}
        if oid == OID_SD_FLAGS and value is not None:
            (_, flags), = children(read_tlv(value, 0)[1])
            return {"flags": as_int(flags)}
    except (BerError, ValueError) as e:
        return {"error": str(e)}
    return None


def parse_controls(value):
    controls = []
    for _, c in children(value):
        parts = children(c)
        oid = parts[0][1].decode("ascii", "replace")
        critical, cvalue = False, None
        for t, v in parts[1:]:
            if t == 0x01:
                critical = v != b"\x00"
            elif t == 0x04:
                cvalue = v
        entry = {"oid": oid, "critical": critical, "value_hex": None if cvalue is None else cvalue.hex()}
        decoded = decode_control(oid, cvalue)
        if decoded is not None:
            entry["decoded"] = decoded
        controls.append(entry)
    return controls


def parse_message(data):
    """The logged form of one LDAPMessage and what answering it needs."""
    _, body, _ = read_tlv(data, 0)
    parts = children(body)
    msgid = as_int(parts[0][1])
    tag, op = parts[1]
    record = {"msgid": msgid, "op": OPS.get(tag, "0x%02x" % tag)}
    record["controls"] = parse_controls(parts[2][1]) if len(parts) > 2 and parts[2][0] == 0xA0 else []
    if tag == 0x60:
        (_, version), (_, name), (auth_tag, auth) = children(op)
        record.update(version=as_int(version), name=name.decode("utf-8", "replace"))
        if auth_tag == 0x80:
            # The password itself is never written anywhere.
            record.update(auth="simple", password_length=len(auth))
        else:
            sasl = children(auth)
            record.update(auth="sasl", mechanism=sasl[0][1].decode("ascii", "replace"),
                          credentials_length=len(sasl[1][1]) if len(sasl) > 1 else None)
    elif tag == 0x63:
        p = children(op)
        record.update(base=p[0][1].decode("utf-8", "replace"), scope=as_int(p[1][1]), deref=as_int(p[2][1]),
                      size_limit=as_int(p[3][1]), time_limit=as_int(p[4][1]), types_only=p[5][1] != b"\x00",
                      filter=filter_text(p[6][0], p[6][1]),
                      attributes=[v.decode("utf-8", "replace") for _, v in children(p[7][1])])
    elif tag in (0x66, 0x68, 0x6C, 0x6E):
        record["dn"] = children(op)[0][1].decode("utf-8", "replace")
    elif tag == 0x4A:
        record["dn"] = op.decode("utf-8", "replace")
    elif tag == 0x50:
        record["abandon_msgid"] = as_int(op)
    elif tag == 0x77:
        record["request_oid"] = children(op)[0][1].decode("ascii", "replace")
    return record, msgid, tag


def message(msgid, op, controls=b""):
    return seq(ber_int(msgid), op, tlv(0xA0, controls) if controls else b"")


def result(tag, code, text=""):
    return seq(ber_enum(code), octets(b""), octets(text), tag=tag)


def control(oid, value):
    return seq(octets(oid), octets(value))


# ---- the directory it plays ----------------------------------------------


class Directory:
    def __init__(self, nc, count, values=(), padding=0, usn=True):
        self.nc = nc
        self.root = {
            "defaultNamingContext": [nc], "rootDomainNamingContext": [nc],
            "configurationNamingContext": ["CN=Configuration," + nc],
            "schemaNamingContext": ["CN=Schema,CN=Configuration," + nc],
            "namingContexts": [nc, "CN=Configuration," + nc, "CN=Schema,CN=Configuration," + nc],
            "supportedLDAPVersion": ["3"], "supportedSASLMechanisms": ["GSS-SPNEGO", "GSSAPI"],
            "supportedControl": [OID_PAGED, OID_DIRSYNC, OID_SD_FLAGS, OID_DOMAIN_SCOPE, OID_TREE_DELETE],
            "dnsHostName": ["localhost"],
        }
        self.entries = [("CN=obj%04d,%s" % (i, nc), {
            "objectClass": [b"top", b"container"],
            "cn": [("obj%04d" % i).encode()],
            "description": [("entry %d" % i).encode()],
            "objectGUID": [bytes([i & 0xFF, (i >> 8) & 0xFF]) + bytes(range(2, 16))],
            "uSNChanged": [b"%d" % (1000 + i)],
        }) for i in range(count)]
        if not usn:
            for _, attrs in self.entries:
                del attrs["uSNChanged"]
        self.usn = 1000 + count
        self.lock = threading.Lock()
        # Large entries: a value of padding bytes in each.
        if padding:
            for _, attrs in self.entries:
                attrs["velmoraTWPadding"] = [b"p" * padding]
        # Many-valued attributes of the first entry: "<name> 00000", ...
        for name, n in values:
            if self.entries:
                self.entries[0][1][name] = [("%s %05d" % (name, k)).encode() for k in range(n)]

    def change(self, base, attributes, kind, number):
        """Changes the values of each attribute a search of base asks a range
        of, as another client's write would: insert puts a new value first
        ("<name> inserted <number>"), delete takes the first one away. The
        entry's uSNChanged rises as every change raises it, but for
        insert-same-usn, which plays a server whose stamp misses the change."""
        with self.lock:
            for dn, attrs in self.entries:
                if dn.lower() != base.lower():
                    continue
                changed = False
                for a in attributes:
                    name, bounds = split_range(a)
                    if bounds is None:
                        continue
                    for key, values in attrs.items():
                        if key.lower() != name.lower():
                            continue
                        if kind in ("insert", "insert-same-usn"):
                            values.insert(0, ("%s inserted %d" % (key, number)).encode())
                        elif values:
                            values.pop(0)
                        changed = True
                if changed and kind != "insert-same-usn" and "uSNChanged" in attrs:
                    self.usn += 1
                    attrs["uSNChanged"] = [b"%d" % self.usn]

    def search(self, base, scope):
        """(result code, entries) of a search; the filter is not evaluated."""
        key = base.lower()
        if key == "" and scope == 0:
            return SUCCESS, [("", {k: [x.encode() for x in v] for k, v in self.root.items()})]
        with self.lock:
            dns = [(dn, {k: list(v) for k, v in attrs.items()}) for dn, attrs in self.entries]
        known = {self.nc.lower()} | {dn.lower() for dn, _ in dns}
        if key not in known:
            return NO_SUCH_OBJECT, []
        if scope == 0:
            return SUCCESS, [e for e in dns if e[0].lower() == key]
        if scope == 1:
            return SUCCESS, [e for e in dns if e[0].lower().split(",", 1)[-1] == key]
        return SUCCESS, [e for e in dns if e[0].lower() == key or e[0].lower().endswith("," + key)]


def split_range(description):
    """(name, (low, high or None)) of "name;range=low-high|*", (name, None)
    for a description without a range option."""
    parts = description.split(";")
    for i, option in enumerate(parts[1:], 1):
        if option.lower().startswith("range="):
            low, _, high = option[6:].partition("-")
            name = ";".join(parts[:i] + parts[i + 1:])
            return name, (int(low), None if high == "*" else int(high))
    return description, None


def select_attributes(attrs, wanted, limit):
    """The (description, values) pairs of an entry in an answer: the attributes
    asked for (none or "*": all), matched without regard to case. As AD does
    above its MaxValRange, an attribute of more than limit values comes as
    "name;range=0-<limit-1>"; one asked for as "name;range=low-*" (or
    "low-high") comes from low on, at most limit values, named with the index
    of its last value or "*" when that is the attribute's last one."""
    asked, everything = {}, not wanted
    for w in wanted:
        if w == "*":
            everything = True
            continue
        name, bounds = split_range(w)
        asked[name.lower()] = bounds
    out = []
    for name, values in attrs.items():
        key = name.lower()
        if not everything and key not in asked:
            continue
        bounds = asked.get(key)
        if bounds is None and (limit is None or len(values) <= limit):
            out.append((name, values))
            continue
        low, high = bounds or (0, None)
        last = len(values) - 1
        end = last if high is None else min(high, last)
        if limit is not None:
            end = min(end, low + limit - 1)
        out.append(("%s;range=%d-%s" % (name, low, "*" if end >= last else end), values[low:end + 1]))
    return out


def entry_message(msgid, dn, attrs, wanted, limit=None):
    attributes = b"".join(seq(octets(name), seq(*(octets(v) for v in values), tag=0x31))
                          for name, values in select_attributes(attrs, wanted, limit))
    return message(msgid, seq(octets(dn), seq(attributes) if attributes else seq(), tag=0x64))


def decode_entry(op):
    """(dn, {description: [values]}) of a SearchResultEntry's content."""
    (_, dn), (_, attributes) = children(op)
    attrs = {}
    for _, attribute in children(attributes):
        (_, name), (_, values) = children(attribute)
        attrs[name.decode("utf-8", "replace")] = [v for _, v in children(values)]
    return dn, attrs


def asks_range(attributes):
    return any(split_range(a)[1] is not None for a in attributes)


def shift_ranges(attributes):
    """The attribute list with every range asked for starting one value later."""
    out = []
    for a in attributes:
        name, bounds = split_range(a)
        out.append(a if bounds is None else "%s;range=%d-*" % (name, bounds[0] + 1))
    return out


def without_ranges(raw):
    """The search request with the range options taken off the attributes it asks for."""
    _, body, _ = read_tlv(raw, 0)
    parts = children(body)
    op = children(parts[1][1])
    op[7] = (0x30, b"".join(octets(split_range(v.decode("utf-8", "replace"))[0]) for _, v in children(op[7][1])))
    parts[1] = (parts[1][0], b"".join(tlv(t, v) for t, v in op))
    return tlv(0x30, b"".join(tlv(t, v) for t, v in parts))


# ---- the server ------------------------------------------------------------


def messages(sock):
    """The LDAPMessages a socket receives, one by one, until it closes."""
    buffer = b""
    while True:
        while True:
            try:
                _, _, end = read_tlv(buffer, 0)
            except BerError:
                break  # wait for the rest of the message
            raw, buffer = buffer[:end], buffer[end:]
            yield raw
        data = sock.recv(65536)
        if not data:
            return
        buffer += data


def shut(*socks):
    for s in socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Peer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, options):
        super().__init__(("127.0.0.1", options.port), Handler)
        self.options = options
        self.directory = Directory(options.naming_context, options.entries, options.values, options.padding,
                                   not options.without_usn)
        self.log_lock = threading.Lock()
        self.log = open(options.log, "a", buffering=1) if options.log else None
        self.connections = 0
        self.range_requests = 0
        if options.relay:
            self.server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.server_ctx.load_cert_chain(options.tls_cert, options.tls_key)
            self.client_ctx = ssl.create_default_context(cafile=options.tls_ca)

    def range_number(self, attributes):
        """1, 2, ... for the requests that ask for a range, in the order they
        come; None for any other request."""
        if not asks_range(attributes):
            return None
        with self.log_lock:
            self.range_requests += 1
            return self.range_requests

    def range_fault(self, number):
        """The --range-fault kind when request number is the chosen one, else None."""
        fault = self.options.range_fault
        return fault[0] if fault and number is not None and number == fault[1] else None

    def range_change(self, number):
        """The --range-change kind when request number is the chosen one (or,
        with "+", any later one), else None."""
        change = self.options.range_change
        if not change or number is None:
            return None
        kind, first, every = change
        return kind if number == first or (every and number > first) else None

    def record(self, entry):
        if self.log:
            with self.log_lock:
                self.log.write(json.dumps(entry, sort_keys=True) + "\n")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        peer = self.server
        opts = peer.options
        with peer.log_lock:
            peer.connections += 1
            self.conn_id = peer.connections
        peer.record({"conn": self.conn_id, "event": "connect"})
        if opts.relay:
            self.relay()
            return
        try:
            for raw in messages(self.request):
                record, msgid, tag = parse_message(raw)
                record["conn"] = self.conn_id
                peer.record(record)
                if tag == 0x42:
                    return
                root = tag == 0x63 and record["base"] == "" and record["scope"] == 0
                # A client need not bind first: only binds and root reads are spared.
                spared = tag == 0x60 or root
                if opts.mode == "stall-bind" or (opts.mode == "stall" and not spared):
                    continue  # never answer
                number = peer.range_number(record["attributes"]) if tag == 0x63 else None
                fault = peer.range_fault(number)
                change = peer.range_change(number)
                if change:
                    peer.directory.change(record["base"], record["attributes"], change, number)
                if opts.mode == "drop-bind" or (opts.mode == "drop" and not spared) or fault == "drop":
                    peer.record({"conn": self.conn_id, "event": "drop"})
                    self.request.shutdown(socket.SHUT_RDWR)
                    return
                self.request.sendall(self.answer(record, msgid, tag, fault))
        except (ConnectionError, OSError):
            pass
        finally:
            peer.record({"conn": self.conn_id, "event": "close"})

    def relay(self):
        """Passes the client's requests on to the upstream server over TLS and
        its answers back, with the server's attribute values ranged as
        --range-limit asks; --range-fault plays on the upstream's answers."""
        peer = self.server
        opts = peer.options
        asked = {}  # msgid -> (attributes the client asked for, fault)
        # The values each entry last came with, {(dn, attribute): [values]},
        # and the answers to the relay's own modify requests, {msgid: Event}.
        self.seen = {}
        self.own = {}
        try:
            client = peer.server_ctx.wrap_socket(self.request, server_side=True)
            upstream = peer.client_ctx.wrap_socket(socket.create_connection(opts.relay),
                                                   server_hostname=opts.relay_name)
        except (OSError, ssl.SSLError):
            peer.record({"conn": self.conn_id, "event": "close"})
            return
        answers = threading.Thread(target=self.relay_answers, args=(upstream, client, asked), daemon=True)
        answers.start()
        try:
            for raw in messages(client):
                record, msgid, tag = parse_message(raw)
                record["conn"] = self.conn_id
                peer.record(record)
                if tag == 0x63:
                    number = peer.range_number(record["attributes"])
                    fault = peer.range_fault(number)
                    change = peer.range_change(number)
                    if change:
                        self.change_upstream(upstream, record["base"], record["attributes"], change, number)
                    asked[msgid] = (record["attributes"], fault)
                    if fault == "drop":
                        peer.record({"conn": self.conn_id, "event": "drop"})
                        break
                    # The upstream gives the whole attribute; the relay cuts the ranges.
                    if asks_range(record["attributes"]):
                        raw = without_ranges(raw)
                upstream.sendall(raw)
                if tag == 0x42:
                    break
        except (ConnectionError, OSError, ssl.SSLError):
            pass
        finally:
            shut(client, upstream)
            answers.join(5)
            peer.record({"conn": self.conn_id, "event": "close"})

    def change_upstream(self, upstream, base, attributes, kind, number):
        """Changes the upstream's values of each attribute a search of base
        asks a range of, on the client's own connection, and waits for the
        answer: insert adds "<name> inserted <number>", delete removes the
        first value the entry last came with."""
        changes = []
        for a in attributes:
            name, bounds = split_range(a)
            if bounds is None:
                continue
            if kind == "delete":
                values = self.seen.get((base.lower(), name.lower()))
                if not values:
                    continue
                changes.append(seq(ber_enum(1), seq(octets(name), seq(octets(values[0]), tag=0x31))))
            else:
                value = "%s inserted %d" % (name, number)
                changes.append(seq(ber_enum(0), seq(octets(name), seq(octets(value), tag=0x31))))
        if not changes:
            return
        msgid = 0x7FFF0000 + number
        done = threading.Event()
        self.own[msgid] = done
        self.server.record({"conn": self.conn_id, "event": "change", "kind": kind, "dn": base})
        upstream.sendall(message(msgid, seq(octets(base), seq(*changes), tag=0x66)))
        done.wait(10)

    def relay_answers(self, upstream, client, asked):
        limit = self.server.options.range_limit
        try:
            for raw in messages(upstream):
                _, body, _ = read_tlv(raw, 0)
                parts = children(body)
                msgid, (tag, op) = as_int(parts[0][1]), parts[1]
                if msgid in self.own:
                    # The answer to a change of the relay's own: logged, not passed on.
                    self.server.record({"conn": self.conn_id, "event": "changed", "code": as_int(children(op)[0][1])})
                    self.own.pop(msgid).set()
                    continue
                attributes, fault = asked.get(msgid, ([], None))
                if tag == 0x64:
                    dn, attrs = decode_entry(op)
                    for name, values in attrs.items():
                        self.seen[(dn.decode("utf-8", "replace").lower(), split_range(name)[0].lower())] = values
                    if fault == "error":
                        continue
                    if dn:  # the root entry is passed on as it came
                        wanted = shift_ranges(attributes) if fault == "gap" else attributes
                        raw = entry_message(msgid, dn.decode("utf-8", "replace"), attrs, wanted, limit)
                elif tag == 0x65 and fault == "error":
                    raw = message(msgid, result(0x65, OPERATIONS_ERROR, "range fault"))
                client.sendall(raw)
        except (ConnectionError, OSError, ssl.SSLError, EOFError):
            pass
        finally:
            shut(client, upstream)

    def answer(self, record, msgid, tag, fault=None):
        if tag == 0x63:
            return self.search(record, msgid, fault)
        if tag == 0x50:
            return b""
        if tag == 0x77:
            return message(msgid, result(0x78, PROTOCOL_ERROR, "extended operations are not supported"))
        # Binds of every kind, and changes, succeed; the changes are only recorded.
        return message(msgid, result(RESPONSES[tag], SUCCESS))

    def search(self, record, msgid, fault=None):
        opts = self.server.options
        if fault == "error":
            return message(msgid, result(0x65, OPERATIONS_ERROR, "range fault"))
        wanted = shift_ranges(record["attributes"]) if fault == "gap" else record["attributes"]
        controls = {c["oid"]: c for c in record["controls"]}
        code, entries = self.server.directory.search(record["base"], record["scope"])
        response_controls = b""
        text = ""
        if code == SUCCESS and OID_DIRSYNC in controls:
            code, entries, response_controls = self.dirsync(controls[OID_DIRSYNC], entries)
        elif code == SUCCESS and OID_PAGED in controls:
            code, entries, response_controls = self.page(controls[OID_PAGED], entries, record["size_limit"])
        elif code == SUCCESS and opts.size_limit is not None and len(entries) > opts.size_limit \
                and record["base"] != "":
            entries, code, text = entries[:opts.size_limit], SIZE_LIMIT_EXCEEDED, "server size limit"
        if code == SUCCESS and record["size_limit"] and len(entries) > record["size_limit"] \
                and OID_PAGED not in controls:
            entries, code = entries[:record["size_limit"]], SIZE_LIMIT_EXCEEDED
        out = b"".join(entry_message(msgid, dn, attrs, wanted, opts.range_limit if dn else None)
                       for dn, attrs in entries)
        if opts.result_delay and record["base"] != "":
            # The entries go now (as fast as the client takes them), the result later.
            self.request.sendall(out)
            time.sleep(opts.result_delay)
            out = b""
        return out + message(msgid, result(0x65, code, text), response_controls)

    def page(self, paged, entries, size_limit):
        """RFC 2696: the cookie is the offset of the next page."""
        opts = self.server.options
        if "decoded" not in paged or "error" in paged["decoded"]:
            return PROTOCOL_ERROR, [], b""
        size = paged["decoded"]["size"]
        cookie = bytes.fromhex(paged["decoded"]["cookie_hex"])
        start = 0
        if cookie:
            if not cookie.startswith(b"peer-page-"):
                return UNWILLING_TO_PERFORM, [], b""
            start = int(cookie[len(b"peer-page-"):])
        if size == 0:  # the client abandons the paged search
            return SUCCESS, [], control(OID_PAGED, seq(ber_int(0), octets(b"")))
        number = start // size + 1 if size else 1
        if opts.page_fault and number == opts.page_fault[1]:
            return opts.page_fault[0], [], b""
        page = entries[start:start + size]
        end = start + len(page)
        # A size limit counts every entry of the paged search so far.
        if size_limit and end > size_limit:
            keep = max(0, size_limit - start)
            return SIZE_LIMIT_EXCEEDED, page[:keep], b""
        next_cookie = b"peer-page-%d" % end if end < len(entries) else b""
        return SUCCESS, page, control(OID_PAGED, seq(ber_int(len(entries)), octets(next_cookie)))

    def dirsync(self, dirsync, entries):
        """Rounds of --dirsync-per-round entries: more-data 1 until the last
        round, each with the cookie of the next round."""
        opts = self.server.options
        if "decoded" not in dirsync or "error" in dirsync["decoded"]:
            return PROTOCOL_ERROR, [], b""
        cookie = bytes.fromhex(dirsync["decoded"]["cookie_hex"])
        if cookie == b"peer-dirsync-final":
            rnd = opts.dirsync_rounds
        elif not cookie:
            rnd = 0
        elif cookie.startswith(b"peer-dirsync-") and cookie[13:].isdigit():
            rnd = int(cookie[13:])
        else:
            return UNWILLING_TO_PERFORM, [], b""
        per = opts.dirsync_per_round
        chunk = entries[rnd * per:(rnd + 1) * per] if rnd < opts.dirsync_rounds else []
        last = rnd >= opts.dirsync_rounds - 1
        next_cookie = b"peer-dirsync-final" if last else b"peer-dirsync-%d" % (rnd + 1)
        value = seq(ber_int(0 if last else 1), ber_int(0), octets(next_cookie))
        return SUCCESS, chunk, control(OID_DIRSYNC, value)


def values_option(text):
    name, _, count = text.partition("=")
    return name, int(count)


def range_fault_option(text):
    kind, _, number = text.partition(":")
    if kind not in ("error", "gap", "drop"):
        raise ValueError(kind)
    return kind, int(number) if number else 1


def range_change_option(text):
    kind, _, number = text.partition(":")
    if kind not in ("insert", "delete", "insert-same-usn"):
        raise ValueError(kind)
    every = number.endswith("+")
    number = number[:-1] if every else number
    return kind, int(number) if number else 1, every


def host_port(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def page_fault(text):
    code, _, page = text.partition(":")
    return int(code), int(page) if page else 2


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--port-file", help="written with the port once the peer listens")
    parser.add_argument("--log", help="JSON lines file of every request and connection event")
    parser.add_argument("--mode", default="normal",
                        choices=["normal", "paged", "dirsync", "stall", "stall-bind", "drop", "drop-bind"])
    parser.add_argument("--naming-context", default="DC=Tarnwick")
    parser.add_argument("--entries", type=int, default=5, help="entries below the naming context")
    parser.add_argument("--size-limit", type=int, help="server size limit of plain searches (paged: 2)")
    parser.add_argument("--page-fault", type=page_fault, metavar="CODE[:PAGE]",
                        help="page PAGE (default 2) of a paged search ends with result CODE and no entries")
    parser.add_argument("--values", type=values_option, action="append", default=[], metavar="NAME=COUNT",
                        help="the first entry holds COUNT values of NAME: \"NAME 00000\", ...")
    parser.add_argument("--padding", type=int, default=0, metavar="BYTES",
                        help="every entry below the naming context holds velmoraTWPadding, a value of BYTES bytes")
    parser.add_argument("--result-delay", type=float, default=0, metavar="SECONDS",
                        help="a search (but a read of the root entry) sends its entries, then waits SECONDS "
                             "before its result")
    parser.add_argument("--range-limit", type=int, metavar="N",
                        help="values per attribute in one answer; more come in ranges (AD's MaxValRange)")
    parser.add_argument("--range-fault", type=range_fault_option, metavar="KIND[:N]",
                        help="the N-th request (default 1) that asks for a range is answered with result 1 "
                             "(error), with the range one value further on (gap), or by closing the "
                             "connection (drop)")
    parser.add_argument("--range-change", type=range_change_option, metavar="KIND[:N[+]]",
                        help="before answering the N-th request (default 1) that asks for a range, and with + "
                             "every later one, change the values asked for: insert a new first value or delete "
                             "the first one (insert, delete); the entry's uSNChanged rises, but for "
                             "insert-same-usn")
    parser.add_argument("--without-usn", action="store_true", help="entries carry no uSNChanged")
    parser.add_argument("--relay", type=host_port, metavar="HOST:PORT",
                        help="relay every connection over TLS to this server instead of answering")
    parser.add_argument("--relay-name", help="the host name the upstream's certificate must carry (default HOST)")
    parser.add_argument("--tls-cert", help="relay: the certificate the peer shows its clients")
    parser.add_argument("--tls-key", help="relay: its key")
    parser.add_argument("--tls-ca", help="relay: the CA the upstream's certificate must chain to")
    parser.add_argument("--dirsync-rounds", type=int, default=3)
    parser.add_argument("--dirsync-per-round", type=int, default=2)
    options = parser.parse_args()
    if options.mode == "paged" and options.size_limit is None:
        options.size_limit = 2
    if options.relay and not (options.tls_cert and options.tls_key and options.tls_ca):
        parser.error("--relay needs --tls-cert, --tls-key and --tls-ca")
    if options.relay and not options.relay_name:
        options.relay_name = options.relay[0]

    peer = Peer(options)
    signal.signal(signal.SIGTERM, lambda *_: (peer.log and peer.log.flush(), os._exit(0)))
    port = peer.server_address[1]
    if options.port_file:
        tmp = options.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, options.port_file)
    print("PORT %d" % port, flush=True)
    try:
        peer.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
