# shellcheck shell=bash
# Services of the test cluster (sshd, reload endpoints, PostgreSQL), keys
# and certificates, failure controls, and the bring-up itself.
# Sourced by testcluster.sh.

TC_PYTHON=/usr/bin/python3
[ -x "$TC_PYTHON" ] || TC_PYTHON=$(command -v python3 || echo python3)

tc_wait() { # TRIES DELAY CMD...: retry CMD, bounded
  local tries=$1 delay=$2 i
  shift 2
  for ((i = 0; i < tries; i++)); do
    "$@" 2>/dev/null && return 0
    sleep "$delay"
  done
  return 1
}

# --- keys and certificates -------------------------------------------------

tc_make_keys() {
  local name h
  mkdir -p "$TC_DIR/hosts/$TC_COORD/home/.ssh"
  chmod 0700 "$TC_DIR/hosts/$TC_COORD/home/.ssh"
  ssh-keygen -q -t ed25519 -N "" -C "root@$TC_COORD" -f "$TC_DIR/hosts/$TC_COORD/home/.ssh/id_ed25519"
  cp "$TC_DIR/hosts/$TC_COORD/home/.ssh/id_ed25519.pub" "$TC_DIR/authorized_keys"
  for name in $TC_HOSTS; do
    h=$(tc_hostdir "$name")
    ssh-keygen -q -t ed25519 -N "" -C "host $name" -f "$h/ssh/ssh_host_ed25519_key"
  done
}

tc_make_certs() {
  local t=$TC_DIR/tls ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$t"
  openssl req -x509 "${ec[@]}" -days 7 -subj /CN=tuvo-e2e-ca -keyout "$t/ca.key" -out "$t/ca.crt" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  local who ext
  for who in server client; do
    if [ $who = server ]; then
      ext="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"$'\n'"extendedKeyUsage=serverAuth"
      openssl req "${ec[@]}" -subj /CN=localhost -keyout "$t/$who.key" -out "$t/$who.csr" 2>/dev/null
    else
      ext="extendedKeyUsage=clientAuth"
      openssl req "${ec[@]}" -subj /CN=tuvo-e2e-client -keyout "$t/$who.key" -out "$t/$who.csr" 2>/dev/null
    fi
    openssl x509 -req -in "$t/$who.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial \
      -days 7 -out "$t/$who.crt" -extfile <(printf '%s\n' "$ext") 2>/dev/null
  done
  rm -f "$t"/*.csr "$t"/ca.srl
  chmod 0644 "$t"/*
}

# --- sshd --------------------------------------------------------------------

tc_write_sshd_config() {
  local h
  h=$(tc_hostdir "$1")
  cat > "$h/ssh/sshd_config" <<EOF
Port 22
ListenAddress 0.0.0.0
HostKey $h/ssh/ssh_host_ed25519_key
PidFile $h/ssh/sshd.pid
AuthorizedKeysFile $TC_DIR/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
PrintLastLog no
UseDNS no
LogLevel INFO
# The account's login environment on every host: where its TLS files are.
SetEnv TUVO_SSL_CACERT=$TC_FIXED/tls/ca.crt TUVO_SSL_CERT=$TC_FIXED/tls/client.crt TUVO_SSL_KEY=$TC_FIXED/tls/client.key
EOF
}

tc_start_sshd() {
  local h
  h=$(tc_hostdir "$1")
  rm -f "$h/ssh/sshd.pid"
  tc_in "$1" setsid /usr/sbin/sshd -D -e -f "$h/ssh/sshd_config" </dev/null >>"$h/ssh/sshd.log" 2>&1 &
}

# sshd writes its pid file once it listens.
tc_wait_sshd() {
  local h
  h=$(tc_hostdir "$1")
  tc_wait 500 0.01 test -s "$h/ssh/sshd.pid" || tc_die "sshd on $1 did not start (see $h/ssh/sshd.log)"
}

# tc_stop_by_pidfile FILE: stops the one process whose pid FILE holds, if
# any, and only while it is one of the cluster's: a process that ended by
# itself leaves its number to anyone (with pids wrapping at 32768, a holder
# of another cluster coming up beside this one).
tc_stop_by_pidfile() {
  local pid
  [ -s "$1" ] || return 0
  pid=$(cat "$1")
  local TC_KILL_NETNS
  # shellcheck disable=SC2034  # read by tc_kill_and_wait
  TC_KILL_NETNS=$(tc_cluster_netns)
  tc_kill_and_wait TERM "$pid" || tc_kill_and_wait KILL "$pid"
  rm -f "$1"
}

tc_stop_sshd() { tc_stop_by_pidfile "$(tc_hostdir "$1")/ssh/sshd.pid"; }

# tc_mute_listener NAME ADDRESS PORT PIDFILE: on NAME, a listener that
# accepts every connection and never says a word; its pid in PIDFILE.
tc_mute_listener() {
  rm -f "$4"
  tc_in "$1" setsid "$TC_PYTHON" -c '
import os, socket, sys
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen(128)
with open(sys.argv[3] + ".tmp", "w") as f:
    f.write(str(os.getpid()))
os.rename(sys.argv[3] + ".tmp", sys.argv[3])
held = []
while True:
    held.append(listener.accept()[0])
' "$2" "$3" "$4" </dev/null >>"$4.log" 2>&1 &
  tc_wait 500 0.01 test -s "$4" || tc_die "the mute listener on $1 did not start (see $4.log)"
}

# tc_mute_sshd NAME: in place of NAME's sshd, a listener on port 22 that
# never speaks (a wedged sshd, or a firewall that lets the handshake
# through). tc_speak_sshd undoes it.
tc_mute_sshd() {
  tc_stop_sshd "$1"
  tc_mute_listener "$1" 0.0.0.0 22 "$(tc_hostdir "$1")/ssh/mute.pid"
}

# tc_mute_reload NAME: in place of NAME's reload endpoint, a listener that
# never answers a request. start-reload undoes it.
tc_mute_reload() {
  tc_stop_reload "$1"
  tc_mute_listener "$1" 127.0.0.1 5888 "$(tc_e2e_dir "$1")/reload.mute.pid"
}

tc_speak_sshd() {
  tc_stop_by_pidfile "$(tc_hostdir "$1")/ssh/mute.pid"
  tc_start_sshd "$1"
  tc_wait_sshd "$1"
}

# tc_hang NAME: NAME's control command never ends (see standin-tuvo).
tc_hang() {
  local f
  f=$(tc_e2e_dir "$1")/fail
  mkdir -p "$f"
  : > "$f/hang"
}

# --- reload endpoints --------------------------------------------------------

tc_start_reload() { # NAME MODE
  local e tls=()
  e=$(tc_e2e_dir "$1")
  rm -f "$e/reload.ready"
  [ "$2" = https ] && tls=(--tls "$TC_FIXED/tls")
  tc_in "$1" setsid "$TC_PYTHON" "$TC_LIBDIR/reload_server.py" --state "$TC_FIXED/home/e2e" "${tls[@]}" \
    </dev/null >>"$e/reload.out" 2>&1 &
}

tc_wait_reload() {
  local e
  e=$(tc_e2e_dir "$1")
  tc_wait 500 0.01 test -s "$e/reload.ready" || tc_die "reload endpoint on $1 did not start (see $e/reload.out)"
}

tc_stop_reload() {
  tc_stop_by_pidfile "$(tc_e2e_dir "$1")/reload.mute.pid"
  tc_stop_by_pidfile "$(tc_e2e_dir "$1")/reload.ready"
}

tc_reload_mode() {
  local name
  case $1 in http | https) ;; *) tc_die "reload mode is http or https" ;; esac
  for name in $TC_HOSTS; do tc_stop_reload "$name"; done
  for name in $TC_HOSTS; do tc_start_reload "$name" "$1"; done
  for name in $TC_HOSTS; do tc_wait_reload "$name"; done
  sed -i "s/^TC_RELOAD_MODE=.*/TC_RELOAD_MODE=$1/" "$TC_DIR/cluster.env"
}

# --- PostgreSQL on the coordinator -------------------------------------------

tc_pg_bin() {
  local -a bins=(/usr/lib/postgresql/*/bin)
  [ -e "${bins[0]}" ] || return 1
  printf '%s\n' "${bins[@]}" | sort -V | tail -n 1
}

# PostgreSQL runs as postgres, which may not enter the cluster's directory
# (a checkout in root's home, mode 0700): its data, socket and logs live in
# a private folder under /tmp, which DIR/pg links to.
tc_pg_init() {
  local pg=$TC_PG bin
  bin=$(tc_pg_bin)
  [ -x "$bin/initdb" ] || tc_die "PostgreSQL server binaries not found under /usr/lib/postgresql"
  mkdir -p "$pg/data" "$pg/sock"
  chown postgres: "$pg" "$pg/data" "$pg/sock"
  chmod 0700 "$pg" "$pg/data"
  tc_as_postgres "$bin/initdb" -D "$pg/data" -U postgres -A trust -E UTF8 --no-locale -N \
    >"$pg/initdb.log" 2>&1 || tc_die "initdb failed (see $pg/initdb.log)"
  cat >> "$pg/data/postgresql.conf" <<EOF
listen_addresses = '$(tc_ip_of "$TC_COORD")'
port = 5432
unix_socket_directories = '$pg/sock'
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 16MB
max_connections = 40
EOF
  cat > "$pg/data/pg_hba.conf" <<EOF
local all all trust
host all all $TC_NET/$TC_PREFIX trust
EOF
}

# tc_as_postgres [--coord] CMD...: CMD as postgres (on the coordinator), from
# a working directory that account can enter.
tc_as_postgres() {
  local -a on=()
  if [ "$1" = --coord ]; then on=(tc_in "$TC_COORD"); shift; fi
  (cd "$TC_PG" && "${on[@]}" runuser -u postgres -- "$@")
}

tc_pg_start() {
  local bin
  bin=$(tc_pg_bin)
  tc_as_postgres --coord "$bin/pg_ctl" -D "$TC_PG/data" -l "$TC_PG/server.log" \
    -w -t 30 start >/dev/null || tc_die "PostgreSQL did not start (see $TC_PG/server.log)"
}

tc_pg_stop() {
  local bin
  bin=$(tc_pg_bin)
  [ -f "$TC_PG/data/postmaster.pid" ] || return 0
  tc_as_postgres --coord "$bin/pg_ctl" -D "$TC_PG/data" -m fast -w -t 30 stop >/dev/null
}

tc_psql() {
  tc_as_postgres --coord psql -X -h "$TC_PG/sock" -U postgres -d postgres "$@"
}

tc_pg_load() {
  # On standard input: postgres may not read the checkout.
  {
    cat "$TC_LIBDIR/../support/hx_catalogue.sql"
    echo "CREATE ROLE root LOGIN;"
    tc_catalogue_rows
  } | tc_psql -q -v ON_ERROR_STOP=1 >/dev/null
}

# --- failure controls and records --------------------------------------------

tc_set_failure() { # NAME STATUS [STDOUT [STDERR]]
  local f
  f=$(tc_e2e_dir "$1")/fail
  rm -rf "$f"
  mkdir -p "$f"
  [ $# -ge 3 ] && printf '%s' "$3" > "$f/stdout"
  [ $# -ge 4 ] && printf '%s' "$4" > "$f/stderr"
  printf '%s\n' "$2" > "$f/status"
}

tc_reset() {
  local name e
  for name in $TC_HOSTS; do
    e=$(tc_e2e_dir "$name")
    rm -rf "$e/fail" "$e/reload_status"
    : > "$e/calls.log"
    : > "$e/reload.log"
  done
}

tc_admin_env() {
  cat <<EOF
TUVO_HOME=$TC_FIXED/home
TUVO_BASE=$TC_FIXED/base
TUVO_SSL_CACERT=$TC_FIXED/tls/ca.crt
TUVO_SSL_CERT=$TC_FIXED/tls/client.crt
TUVO_SSL_KEY=$TC_FIXED/tls/client.key
EOF
}

# --- bring-up ----------------------------------------------------------------

tc_up() {
  local dir=$1 layout=$2 nseg=$3 name i
  [ "$(id -u)" -eq 0 ] || tc_die "needs root: the cluster is built from Linux namespaces"
  tc_layout "$layout" "$nseg"
  mkdir -p "$dir"
  dir=$(readlink -f "$dir")
  case $dir/ in /opt/* | /run/*) tc_die "DIR must not be under /opt or /run (each host mounts its own)" ;; esac
  tc_down "$dir"
  rm -rf "$dir/hosts" "$dir/tls" "$dir/pg" "$dir/authorized_keys" "$dir/etc-template"
  TC_DIR=$dir
  TC_PG=$(mktemp -d /tmp/tuvo-e2e-pg.XXXXXX)
  ln -s "$TC_PG" "$dir/pg"
  local t0=$SECONDS
  # A failed bring-up leaves nothing running behind it.
  trap 'tc_down "$TC_DIR"' EXIT
  i=0
  for name in $TC_HOSTS; do
    printf -v "TC_IP_$name" '%s' "$(tc_address $i)"
    i=$((i + 1))
  done
  # Its outcome is a file, not the job's status: with a few hundred hosts
  # the pid may be reused, and bash forget the job, before it is waited for.
  (tc_pg_init && : > "$dir/pg/initialised") &
  local pg_job=$!
  TC_PID_switch=$(tc_spawn_holder "$dir" switch --net)
  for name in $TC_HOSTS; do
    printf -v "TC_PID_$name" '%s' "$(tc_spawn_holder "$dir" "$name" --net --uts --mount --propagation private)"
  done
  {
    printf 'TC_DIR=%q\nTC_PG=%q\nTC_LAYOUT=%q\nTC_NSEG=%q\n' "$dir" "$TC_PG" "$layout" "$nseg"
    printf 'TC_COORD=%q\nTC_STANDBY=%q\nTC_HOSTS=%q\nTC_SEGHOSTS=%q\n' "$TC_COORD" "$TC_STANDBY" "$TC_HOSTS" "$TC_SEGHOSTS"
    printf 'TC_PID_switch=%q\n' "$TC_PID_switch"
    for name in $TC_HOSTS; do
      printf 'TC_PID_%s=%q\nTC_IP_%s=%q\n' "$name" "$(tc_pid_of "$name")" "$name" "$(tc_ip_of "$name")"
    done
    if [ "${TC_WITH_RELOAD:-1}" = 1 ]; then echo "TC_RELOAD_MODE=http"; else echo "TC_RELOAD_MODE=none"; fi
  } > "$dir/cluster.env"

  tc_etc_template
  for name in $TC_HOSTS; do
    tc_write_host_files "$name"
    tc_write_sshd_config "$name"
  done
  tc_make_keys
  tc_make_certs
  tc_network
  # The hosts set themselves up side by side.
  local -a setups=()
  for name in $TC_HOSTS; do
    tc_in "$name" bash "$TC_SELF" _host-setup "$dir" "$name" &
    setups+=($!)
  done
  local failed=0 p
  for p in "${setups[@]}"; do wait "$p" || failed=1; done
  [ $failed = 0 ] || tc_die "a host could not be set up"
  for name in $TC_HOSTS; do
    tc_start_sshd "$name"
    [ "${TC_WITH_RELOAD:-1}" = 0 ] || tc_start_reload "$name" http
  done
  wait "$pg_job" 2>/dev/null || true
  [ -f "$dir/pg/initialised" ] || tc_die "PostgreSQL could not be initialised"
  tc_pg_start
  tc_pg_load
  for name in $TC_HOSTS; do
    tc_wait_sshd "$name"
    [ "${TC_WITH_RELOAD:-1}" = 0 ] || tc_wait_reload "$name"
  done
  trap - EXIT
  echo "testcluster: $layout with $nseg segment host(s) up in $((SECONDS - t0))s: $TC_HOSTS" >&2
}
