#!/usr/bin/env bash
# Starts the built server headless. As an ordinary user it first gives the
# programs the right to bind privileged ports, since the default port is 80:
# nimbra and the console it becomes on a desktop (a file capability does not
# pass through that exec).
set -euo pipefail
program="${1:-build/app/nimbra}"
console="$(dirname "$(realpath "$program")")/nimbra-console"

if [[ $(id -u) -ne 0 ]]; then
  # setcap takes the capability again before each file.
  if ! sudo setcap cap_net_bind_service=+ep "$(realpath "$program")" cap_net_bind_service=+ep "$console"; then
    echo "Could not allow $program and $console to use port 80. Choose a port above 1023 with:" >&2
    echo "  build/app/nimbra-reg add 'HKLM\\Software\\Corvanta\\Trevox\\Services\\Nimbra' /v Port /t REG_SZ /d 8080 /f" >&2
  fi
fi
exec "$program" Hide
