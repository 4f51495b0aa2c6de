#!/usr/bin/python3
"""A PLC's view of the controller with pymodbus (Debian: python3-pymodbus).

Reads the map's identification, the tool pose and the joint set-points,
sets the override, starts the loaded program and stops it again.

    python3 examples/modbus/modbus_client.py [--host 127.0.0.1] [--port 502]

Run it with /usr/bin/python3 where another python3 comes first on the
PATH (a virtual environment): pymodbus is Debian's, for the system's
interpreter.

Exit code 0 when every step worked. It leaves every command coil it wrote
at 0: the server takes a command coil's rising edge against the value last
written to it, which no read shows, so a coil left at 1 would swallow the
next client's start. The register map is in docs/modbus.md.
"""

import argparse
import sys
import time

from pymodbus.client import ModbusTcpClient


def s32(registers, at):
    """A signed 32-bit value of two registers, low word first."""
    value = registers[at] | (registers[at + 1] << 16)
    return value - (1 << 32) if value & 0x80000000 else value


def check(response, what):
    if response.isError():
        raise RuntimeError("%s failed: %s" % (what, response))
    return response


def wait_coil(client, address, value, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check(client.read_coils(address, 1), "read coil").bits[0] == value:
            return
        time.sleep(0.05)
    raise RuntimeError("coil %d did not become %d" % (address, value))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=502)
    args = parser.parse_args()

    client = ModbusTcpClient(args.host, port=args.port)
    if not client.connect():
        print("FAILED: no connection to %s:%d" % (args.host, args.port))
        return 1
    try:
        ident = check(client.read_input_registers(0, 4), "identification").registers
        print("identification", ident)
        if ident[0] != 980:
            raise RuntimeError("not the controller's map")

        pose = check(client.read_input_registers(130, 12), "pose").registers
        print("pose", [s32(pose, 2 * i) / 100.0 for i in range(6)])
        joints = check(client.read_input_registers(142, 12), "joints").registers
        print("joints", [s32(joints, 2 * i) / 100.0 for i in range(6)])

        check(client.write_register(187, 4500), "override")
        print("override", check(client.read_holding_registers(187, 1), "override").registers[0] / 100.0)

        # Start on the rising edge of coil 122, watch "running", then stop.
        check(client.write_coil(122, False), "coil 122")
        check(client.write_coil(122, True), "start")
        wait_coil(client, 122, True)
        print("program running")
        check(client.write_coil(124, False), "coil 124")
        check(client.write_coil(124, True), "stop")
        wait_coil(client, 124, True)
        print("program stopped")
        # Back to 0, so the next client's write of 1 is an edge again.
        check(client.write_coils(122, [False, False, False]), "command coils 122-124 to 0")
        print("done")
        return 0
    except RuntimeError as error:
        print("FAILED:", error)
        return 1
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())
