#!/bin/sh
# The interpreter that runs the app: the system's Python with Debian's gRPC
# modules. The controller passes the app API address as the only argument.
exec /usr/bin/python3 -u app.py "$@"
