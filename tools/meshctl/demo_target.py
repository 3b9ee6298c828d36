#!/usr/bin/env python3
"""A stand-in for Korvane Desktop's sidecar listener, for the README's demo:
accepts one connection, prints the PROXY v2 header it starts with, then
answers the request behind it.

    demo_target.py PORT_FILE     (writes the port it listens on, 127.0.0.1)
"""
import ipaddress
import json
import socket
import struct
import sys

SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(sys.argv[1], "w") as f:
        f.write(str(server.getsockname()[1]))
    conn, peer = server.accept()
    head = read_exactly(conn, 16)
    if len(head) < 16 or head[:12] != SIGNATURE:
        print("target: no PROXY v2 header")
        return
    family, length = head[13], struct.unpack(">H", head[14:16])[0]
    body = read_exactly(conn, length)
    size = 4 if family == 0x11 else 16
    src = ipaddress.ip_address(body[:size])
    dst = ipaddress.ip_address(body[size:2 * size])
    sport, dport = struct.unpack(">HH", body[2 * size:2 * size + 4])
    print("target: connection from %s:%d (the TCP peer is korvane-mesh)" % peer)
    print("target: PROXY v2 header, %d bytes: %s" % (16 + length, (head + body)[:28].hex(" ")))
    print("target:   version/command 0x%02x, family 0x%02x, device %s:%d -> mesh address %s:%d"
          % (head[12], family, src, sport, dst, dport))
    rest = body[2 * size + 4:]
    while len(rest) >= 3:
        kind, n = rest[0], struct.unpack(">H", rest[1:3])[0]
        value = rest[3:3 + n]
        if kind == 0xE0:
            print("target:   TLV 0xe0 (who is calling): %s" % json.dumps(json.loads(value)))
        rest = rest[3 + n:]
    request = conn.recv(4096)
    print("target: request %r" % request)
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello from Korvane Desktop\n")
    conn.close()


if __name__ == "__main__":
    main()
