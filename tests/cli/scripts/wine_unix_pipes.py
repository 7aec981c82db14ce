#!/usr/bin/python3
"""vantor-cli.exe under Wine with Unix pipes for its standard streams, as a shell gives them:
standard input that ends (the program must see the end, not spin) and standard output whose
reader is gone (the program must end with exit code 6).

Usage: wine_unix_pipes.py WINE VANTOR_CLI_EXE
"""
import os
import socket
import subprocess
import sys
import threading

LIMIT = 60  # seconds; generous for Wine's start


def listener():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    return server


def serve(server, received, answer):
    conn, _ = server.accept()
    if answer:
        conn.sendall(answer)
    while True:
        data = conn.recv(4096)
        if not data:
            break
        received.extend(data)
    conn.close()


def run_case(wine, exe, name, stdin_bytes, stdout_closed, answer, want_code, want_received):
    server = listener()
    port = server.getsockname()[1]
    received = bytearray()
    peer = threading.Thread(target=serve, args=(server, received, answer), daemon=True)
    peer.start()
    read_end, write_end = os.pipe()
    out_read, out_write = os.pipe()
    if stdout_closed:
        os.close(out_read)
    proc = subprocess.Popen([wine, exe, "tcp://127.0.0.1:%d" % port, "--idle", "500"],
                            stdin=read_end, stdout=out_write, stderr=subprocess.PIPE)
    os.close(read_end)
    os.close(out_write)
    os.write(write_end, stdin_bytes)
    os.close(write_end)
    try:
        _, err = proc.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        print("%s: vantor-cli.exe did not end within %d s" % (name, LIMIT))
        return False
    if not stdout_closed:
        os.close(out_read)
    peer.join(LIMIT)
    ok = proc.returncode == want_code and (want_received is None or bytes(received) == want_received)
    print("%s: exit %d (want %d), peer got %r: %s" %
          (name, proc.returncode, want_code, bytes(received), "ok" if ok else "FAILED"))
    if not ok:
        print(err.decode(errors="replace"))
    return ok


def main():
    wine, exe = sys.argv[1], sys.argv[2]
    results = [
        run_case(wine, exe, "input ends", b"hello", False, b"", 0, b"hello"),
        run_case(wine, exe, "output closed", b"", True, b"for nobody\n", 6, None),
    ]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
