#!/usr/bin/python3
"""A complete CRI client with the Python standard library only.

Connects to the controller, reads the STATUS stream, takes control, enables
the motors, moves the joints, uploads a robot program, loads and starts it,
waits for its end and downloads the file again. Each step prints what was
sent and what came back, so the output reads as a transcript.

    python3 examples/clients/cri_client.py [--host 127.0.0.1] [--port 3920]

Exit code 0 when every step worked, 1 with the reason otherwise.
"""

import argparse
import base64
import socket
import sys
import time

# A robot program for the sample arm: two joint moves and back.
PROGRAM_NAME = "ClientDemo.xml"
PROGRAM = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    "<Program>",
    '  <Joint Nr="1" Source="numerical" velPercent="50" acc="100" smooth="0" AbortCondition="false"'
    ' a1="10" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>',
    '  <Joint Nr="2" Source="numerical" velPercent="50" acc="100" smooth="0" AbortCondition="false"'
    ' a1="0" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>',
    "</Program>",
]


class CriError(Exception):
    pass


class CriClient:
    """One CRI connection. Messages are framed by the CRISTART and CRIEND
    words, never by line ends: some messages (APP registrations) carry raw
    line feeds inside."""

    def __init__(self, host, port, timeout=30.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(0.2)
        self.buffer = b""
        self.next_id = 1
        self.status = None  # the newest STATUS message
        self.active = None  # True/False once "CMD Active" came

    def close(self):
        self.sock.close()

    def send(self, text):
        """Sends one request and returns its id."""
        request_id = self.next_id
        self.next_id += 1
        line = "CRISTART %d %s CRIEND\n" % (request_id, text)
        print(">>", line.strip())
        self.sock.sendall(line.encode("utf-8"))
        return request_id

    def _messages(self):
        """Every whole message received so far, as (counter, text)."""
        try:
            data = self.sock.recv(65536)
            if data == b"":
                raise CriError("the controller closed the connection")
            self.buffer += data
        except socket.timeout:
            pass
        messages = []
        while True:
            start = self.buffer.find(b"CRISTART ")
            if start < 0:
                self.buffer = b""
                break
            end = self.buffer.find(b" CRIEND", start)
            if end < 0:
                self.buffer = self.buffer[start:]
                break
            body = self.buffer[start + len(b"CRISTART "):end].decode("utf-8", "replace")
            self.buffer = self.buffer[end + len(b" CRIEND"):]
            counter, _, text = body.partition(" ")
            messages.append((int(counter), text))
        return messages

    def wait_for(self, accept, what, timeout=30.0):
        """Reads messages until accept(counter, text) returns a value that
        is not None; returns it. STATUS and the role are kept on the way."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for counter, text in self._messages():
                if text.startswith("STATUS "):
                    self.status = text
                elif text.startswith("CMD Active "):
                    self.active = text == "CMD Active true"
                elif not text.startswith(("LOGMSG ", "RUNSTATE ", "CYCLESTAT ", "GRIPPERSTATE ", "VARIABLES ",
                                          "OPINFO ")):
                    print("<<", counter, text[:160])
                result = accept(counter, text)
                if result is not None:
                    return result
        raise CriError("no " + what + " within %.0f s" % timeout)

    def ask(self, text, timeout=30.0):
        """Sends a request answered by CMDACK or CMDERROR; raises on CMDERROR."""
        request_id = self.send(text)

        def reply(counter, message):
            words = message.split(" ", 2)
            if words[0] in ("CMDACK", "CMDERROR") and len(words) > 1 and words[1] == str(request_id):
                return message
            return None

        answer = self.wait_for(reply, "reply to " + text.split(" ")[1], timeout)
        if answer.startswith("CMDERROR"):
            raise CriError(answer)
        return answer

    def status_field(self, keyword, count):
        """`count` numbers after `keyword` in the newest STATUS."""
        words = self.status.split(" ")
        at = words.index(keyword) + 1
        return [float(w) for w in words[at:at + count]]


def joints_reached(client, target, tolerance=0.1):
    def check(counter, text):
        if not text.startswith("STATUS "):
            return None
        joints = client.status_field("POSJOINTSETPOINT", 6)
        if all(abs(a - b) <= tolerance for a, b in zip(joints, target)):
            return joints
        return None
    return check


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=3920)
    args = parser.parse_args()

    client = CriClient(args.host, args.port)
    try:
        # 1. The status stream starts at once; the first client is active.
        client.wait_for(lambda c, t: True if t.startswith("STATUS ") else None, "STATUS")
        print("   joints:", client.status_field("POSJOINTSETPOINT", 6))
        print("   pose:  ", client.status_field("POSCARTROBOT", 6))
        # Asking for the project file marks an up-to-date client (no
        # "legacy client" message after five seconds).
        client.send("SYSTEM GetProjectFile")
        client.send("CMD SetActive true")
        client.wait_for(lambda c, t: True if t == "CMD Active true" else None, "active role")

        # 2. Enable the motors (reset first). The reset and the enable run
        # after the acknowledgement; the motors are ready once the status
        # has said "NoError" for a second without a break.
        client.ask("CMD Enable")
        since = [None]

        def enabled(counter, text):
            if not text.startswith("STATUS "):
                return None
            if " ERROR NoError " not in text:
                since[0] = None
                return None
            since[0] = since[0] or time.monotonic()
            return True if time.monotonic() - since[0] >= 1.0 else None

        client.wait_for(enabled, "motors enabled")

        # 3. A joint move: nine joint values, then the velocity in percent.
        target = [0.0, 30.0, 60.0, 0.0, 60.0, 0.0]
        client.ask("CMD Move Joint " + " ".join("%g" % v for v in target) + " 0 0 0 50")
        client.wait_for(joints_reached(client, target), "joint move", timeout=60.0)
        print("   reached", target)

        # 4. Upload a program: init with the line count, the lines, finish.
        client.send("CMD UploadFileInit Programs/%s %d 0" % (PROGRAM_NAME, len(PROGRAM)))
        for line in PROGRAM:
            client.send("CMD UploadFileLine " + line)
        client.send("CMD UploadFileFinish")
        client.wait_for(lambda c, t: True if t.startswith("MESSAGE") and PROGRAM_NAME + " uploaded" in t else None,
                        "upload confirmation")

        # 5. Load and start it; the program's end comes as EXECEND.
        client.ask("CMD LoadProgram " + PROGRAM_NAME)
        client.wait_for(lambda c, t: True if t.startswith("RUNSTATE MAIN ") and PROGRAM_NAME in t else None,
                        "program loaded")
        client.ask("CMD StartProgram")
        client.wait_for(lambda c, t: True if t.startswith("EXECEND") and PROGRAM_NAME in t else None,
                        "end of the program", timeout=60.0)

        # 6. Download it again, as Base64 chunks.
        download = client.send("CMD DownloadFile 1 Programs/" + PROGRAM_NAME)
        chunks = []

        def collect(counter, text):
            if text.startswith("CMDERROR %d " % download):
                raise CriError(text)
            if text.startswith("CMD DownloadFileChunk "):
                chunks.append(text.split(" ", 3)[3])
            if text.startswith("CMD DownloadFileFinished "):
                return True
            return None

        client.wait_for(collect, "download")
        content = b"".join(base64.b64decode(c) for c in chunks).decode("utf-8")
        if content != "\n".join(PROGRAM) + "\n":
            raise CriError("downloaded file differs from the upload: %r" % content)
        print("   downloaded %d bytes, same as uploaded" % len(content))

        client.send("QUIT")
        print("done")
        return 0
    except (CriError, OSError, ValueError) as error:
        print("FAILED:", error)
        return 1
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())
