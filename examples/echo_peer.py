#!/usr/bin/env python3
"""A loopback echo peer for trying echo_client: listens on 127.0.0.1 on a port the system
picks, prints that port number on a line of its own, then sends back whatever each client
sends. It stops by itself after --lifetime seconds (default 120)."""
import argparse
import select
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)

    clients = []
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        readable, _, _ = select.select([server] + clients, [], [], 0.5)
        for sock in readable:
            if sock is server:
                client, _ = server.accept()
                clients.append(client)
                continue
            try:
                data = sock.recv(4096)
            except OSError:
                data = b""
            if data:
                sock.sendall(data)
            else:
                clients.remove(sock)
                sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
