#!/usr/bin/python3
"""A TLS-terminating LDAP relay for the end-to-end tests.

filtering_proxy.py LISTEN_HOST PORT_FILE CERT KEY CA UPSTREAM_HOST LPORT:UPORT[:drop] ...

Listens on LISTEN_HOST at each LPORT with the given server certificate and
relays every connection over TLS to UPSTREAM_HOST:UPORT (certificate checked
against CA, host name "localhost"). On a pair marked "drop" the search
result entries of the upstream's answers are left out, but for the root
entry, so the relayed server answers every search with no entries; everything else passes unchanged. This
works over LDAPS because the binds there carry no SASL security layer. Writes
"ready" to PORT_FILE once it listens; ends on SIGTERM.
"""
import os
import signal
import socket
import ssl
import sys
import threading

listen_host, port_file, cert, key, ca, upstream = sys.argv[1:7]
pairs = []
for spec in sys.argv[7:]:
    parts = spec.split(":")
    pairs.append((int(parts[0]), int(parts[1]), len(parts) > 2 and parts[2] == "drop"))

server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
server_ctx.load_cert_chain(cert, key)
client_ctx = ssl.create_default_context(cafile=ca)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(sock):
    """One BER-encoded LDAPMessage (SEQUENCE with a definite length)."""
    head = read_exact(sock, 2)
    length = head[1]
    extra = b""
    if length & 0x80:
        extra = read_exact(sock, length & 0x7F)
        length = int.from_bytes(extra, "big")
    return head + extra + read_exact(sock, length)


def skip_length(message, i):
    """Index after the length octets at i."""
    first = message[i]
    return i + 1 + (first & 0x7F if first & 0x80 else 0)


def is_directory_entry(message):
    """A SearchResultEntry of an entry other than the root entry."""
    i = skip_length(message, 1)
    i += 2 + message[i + 1]  # messageID INTEGER: tag, one length octet, value
    if message[i] != 0x64:
        return False
    i = skip_length(message, i + 1)
    # objectName OCTET STRING: the root entry's name is empty.
    return message[i] == 0x04 and message[i + 1] != 0


def shut_both(src, dst):
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def copy_raw(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except (OSError, EOFError):
        pass
    finally:
        shut_both(src, dst)


def copy_filtered(src, dst):
    try:
        while True:
            message = read_message(src)
            if is_directory_entry(message):
                continue
            dst.sendall(message)
    except (OSError, EOFError):
        pass
    finally:
        shut_both(src, dst)


def serve(listener, upstream_port, drop):
    while True:
        raw, _ = listener.accept()
        try:
            client = server_ctx.wrap_socket(raw, server_side=True)
            up = client_ctx.wrap_socket(socket.create_connection((upstream, upstream_port)),
                                        server_hostname="localhost")
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=copy_raw, args=(client, up), daemon=True).start()
        target = copy_filtered if drop else copy_raw
        threading.Thread(target=target, args=(up, client), daemon=True).start()


signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
for listen_port, upstream_port, drop in pairs:
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((listen_host, listen_port))
    listener.listen(16)
    threading.Thread(target=serve, args=(listener, upstream_port, drop), daemon=True).start()
with open(port_file + ".tmp", "w") as f:
    f.write("ready\n")
os.rename(port_file + ".tmp", port_file)
signal.pause()
