#!/usr/bin/env bash
# The side-by-side benchmark: Nimbra against nginx and lighttpd (and a minimal
# accept-answer-close probe as the machine's ceiling), one request per
# connection, driven by wrk. Run by hand on a quiet machine, never in CI.
#
#   bench/run.sh                 install what is missing, build, measure, print the table
#   BENCH_DURATION=10 BENCH_CONNECTIONS=50 BENCH_REPEAT=3 bench/run.sh
#   bench/run.sh --cases page,cgi   only some cases (see bench/README.md)
#
# Installs wrk, nginx-light, lighttpd and libbenchmark-dev when missing; a
# service that the installation started is stopped and disabled again. Every
# server it measures it starts itself, on 127.0.0.1 ports of its own, and it
# stops only those.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${BENCH_BUILD:-$source_dir/build-bench}
packages=(wrk nginx-light lighttpd libbenchmark-dev)
services=(nginx lighttpd)

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}

service_running() {
  pgrep -x "$1" >/dev/null 2>&1
}

# Package scripts start nginx and lighttpd where an init system runs; the
# benchmark starts its own instances, so what the installation started is
# stopped and kept from starting at boot.
stop_started_services() {
  local name
  for name in "$@"; do
    echo "bench: stopping and disabling the $name service the installation started"
    if [[ -d /run/systemd/system ]]; then
      "${sudo[@]}" systemctl stop "$name" || true
      "${sudo[@]}" systemctl disable "$name" || true
    else
      "${sudo[@]}" service "$name" stop || true
      "${sudo[@]}" update-rc.d "$name" disable >/dev/null 2>&1 || true
    fi
  done
}

install_missing() {
  local missing=() pkg name
  for pkg in "${packages[@]}"; do
    installed "$pkg" || missing+=("$pkg")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local running_before=()
  for name in "${services[@]}"; do
    service_running "$name" && running_before+=("$name")
  done
  echo "bench: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  local started=()
  for name in "${services[@]}"; do
    if service_running "$name" && [[ ! " ${running_before[*]} " == *" $name "* ]]; then
      started+=("$name")
    fi
  done
  [[ ${#started[@]} -eq 0 ]] || stop_started_services "${started[@]}"
}

build() {
  # The release build `make build` makes, plus the benchmark programs.
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_TESTS=OFF \
        -DNIMBRA_BENCH=ON >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" >/dev/null
}

"$source_dir/tools/install-deps.sh" run
install_missing
echo "bench: building the release tree in $build_dir"
build
exec python3 "$here/sidebyside/compare.py" --build "$build_dir" "$@"
