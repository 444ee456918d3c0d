#!/usr/bin/env python3
"""Mutated requests through the socket of a running server.

Sends the seed heads of corpus/ (and chunked bodies made from
chunked-corpus/), mutated with the tokens of http.dict, in random pieces,
from several clients at once, for a given time. Every answer must be a whole
status line of ours or nothing at all (a connection closed unanswered), and
the server must go on answering a plain request; what follows a request on
its connection (seeds carry a next request) is never answered as one of its
own, as one request is answered per connection; sanitizer findings land
where the server's ASAN_OPTIONS say. Prints what it sent and what came back.

With --keep-alive (the server's KeepAlive on), a connection may carry several
answers: each must be a status line of ours framed by its Content-Length (or
the last one, told by "Connection: close"), and nothing may follow an answer
that says "Connection: close".

    fuzz/wire_fuzz.py --port 8080 --seconds 120 [--keep-alive]
"""
import argparse
import os
import random
import re
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STATUS = re.compile(rb"HTTP/1\.1 (200|206|301|304|400|401|403|404|405|413|500|501) ")


def tokens():
    found = []
    with open(os.path.join(HERE, "http.dict"), "rb") as f:
        for line in f:
            line = line.strip()
            if line.startswith(b'"') and line.endswith(b'"'):
                found.append(line[1:-1].decode("unicode_escape").encode("latin-1"))
    return found


def seeds():
    found = []
    for name in sorted(os.listdir(os.path.join(HERE, "corpus"))):
        with open(os.path.join(HERE, "corpus", name), "rb") as f:
            found.append(f.read())
    for name in sorted(os.listdir(os.path.join(HERE, "chunked-corpus"))):
        with open(os.path.join(HERE, "chunked-corpus", name), "rb") as f:
            body = f.read()[:-2]  # the libFuzzer target's seed bytes
        found.append(b"POST /index.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
    return found


def mutate(data, rng, words):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        choice = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if choice == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif choice == 1:
            data[at:at] = rng.choice(words)
        elif choice == 2 and data:
            del data[at:at + rng.randint(1, 16)]
        elif choice == 3:
            data[at:at] = data[at:at + rng.randint(1, 64)] * rng.randint(1, 4)
        elif choice == 4:
            data[at:at] = str(rng.choice([0, 1, 9, 255, 65536, 2 ** 31, 2 ** 64, 10 ** 30])).encode()
        else:
            data = data[:at]
    return bytes(data)


def exchange(port, data, rng):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        pos = 0
        try:
            while pos < len(data):
                step = rng.choice([1, 3, 17, 512, len(data)])
                s.sendall(data[pos:pos + step])
                pos += step
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # answered and closed before everything was sent
        answer = b""
        try:
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                answer += piece
        except (socket.timeout, ConnectionResetError):
            pass
        return answer


def kept_answers(answer):
    """The answers of a persistent connection, one after another, or a
    failure's description. An answer to HEAD has a length and no body: the
    next status line right after its head tells it."""
    count, pos = 0, 0
    while pos < len(answer):
        if not STATUS.match(answer, pos):
            return None, "not a status line of ours at byte %d: %r" % (pos, answer[pos:pos + 80])
        end = answer.find(b"\r\n\r\n", pos)
        if end < 0:
            return None, "a head without its end: %r" % answer[pos:pos + 200]
        head = answer[pos:end + 4]
        count += 1
        length = re.search(rb"\r\nContent-Length: (\d+)\r\n", head)
        closes = b"\r\nConnection: close\r\n" in head
        if length is None and head[9:12] in (b"204", b"304"):
            length = re.match(rb"()", b"")  # never a body
        if length is None:
            if not closes:
                return None, "an answer framed by nothing but the close does not say so: %r" % head
            return count, None
        after = end + 4 + int(length.group(1) or b"0")
        if end + 4 == len(answer) or (STATUS.match(answer, end + 4) and not STATUS.match(answer, after)):
            after = end + 4  # the head of a HEAD request's answer
        if after > len(answer):
            return None, "an answer shorter than its Content-Length: %r" % head
        if closes and after != len(answer):
            return None, "bytes after an answer that said it closes: %r" % answer[after:after + 80]
        pos = after
    return count, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--keep-alive", action="store_true",
                        help="the server keeps connections (KeepAlive 1): several answers may come on one")
    arguments = parser.parse_args()
    words, inputs = tokens(), seeds()
    deadline = time.monotonic() + arguments.seconds
    counts = {"sent": 0, "answered": 0, "closed": 0}
    statuses = {}
    failures = []
    lock = threading.Lock()

    def client(number):
        rng = random.Random(arguments.seed + number)
        while time.monotonic() < deadline and not failures:
            data = mutate(rng.choice(inputs), rng, words)
            try:
                answer = exchange(arguments.port, data, rng)
            except OSError as e:
                failures.append(("connect failed: %s" % e, data))
                return
            with lock:
                counts["sent"] += 1
                if not answer:
                    counts["closed"] += 1
                elif arguments.keep_alive:
                    answered, failure = kept_answers(answer)
                    if failure:
                        failures.append((failure, data))
                    else:
                        counts["answered"] += answered
                        code = answer[9:12].decode()
                        statuses[code] = statuses.get(code, 0) + 1
                elif STATUS.match(answer) and answer.count(b"\r\nServer: Corvanta HttpServer") > 1:
                    # Bytes after a request (mutated seeds carry some) are no request of their own.
                    failures.append(("two answers on one connection: %r" % answer[:300], data))
                elif STATUS.match(answer):
                    counts["answered"] += 1
                    code = answer[9:12].decode()
                    statuses[code] = statuses.get(code, 0) + 1
                else:
                    failures.append(("not a status line of ours: %r" % answer[:80], data))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(arguments.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    health = exchange(arguments.port, b"GET / HTTP/1.1\r\n\r\n", random.Random(0))
    print("seed %d: %d requests, %d answered %s, %d closed unanswered" % (
        arguments.seed, counts["sent"], counts["answered"], dict(sorted(statuses.items())), counts["closed"]))
    if not STATUS.match(health):
        failures.append(("the server no longer answers: %r" % health[:80], b""))
    for what, data in failures[:5]:
        print("FAILED:", what, "after", repr(data[:200]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
