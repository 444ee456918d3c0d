#!/usr/bin/env bash
# Measures what the console costs while idle: the window shown, the site
# running, on a virtual X display. Starts "nimbra Hide" in a private
# environment, brings its window forward with a second "nimbra" (as a user
# would), lets it settle, then reads the process's CPU ticks and resident
# memory. Run by hand, never in CI: it takes a minute and times something.
# Usage: tools/console-idle.sh BUILD-FOLDER [SECONDS]   (inside xvfb-run when
# there is no display, e.g. xvfb-run -a tools/console-idle.sh build)
set -euo pipefail
app="$(cd "${1:?build folder}/app" && pwd)"
seconds="${2:-60}"
root="$(mktemp -d /tmp/nimbra-idle-XXXXXX)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{home,config,runtime,tmp,mailbox,app}
chmod 700 "$root"/*
cp -as "$app/." "$root/app/"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" \
       NIMBRA_MAILBOX="$root/mailbox/" NIMBRA_REGISTRY="$root/config/registry.db" NIMBRA_HOME="$root/app/"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$app/nimbra-reg" add 'HKLM\Software\Corvanta\Trevox\Services\Nimbra' /v Port /t REG_SZ /d "$port" /f > /dev/null

"$app/nimbra" Hide > "$root/nimbra.log" 2>&1 &
pid=$!
for _ in $(seq 150); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.2; done
"$app/nimbra"   # the second start shows the first one's window
sleep 5

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(ticks); start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks); end=$(date +%s.%N)
python3 -c "print('CPU: %.2f %% of one core over %.0f s' % (($after - $before) / $(getconf CLK_TCK) / ($end - $start) * 100, $end - $start))"
awk '/VmRSS/ { printf "resident: %.1f MiB\n", $2 / 1024 }' "/proc/$pid/status"
kill -TERM "$pid"
wait "$pid"
