# shellcheck shell=bash
# Hosts of the test cluster: layout, namespaces, network and private files.
# Sourced by testcluster.sh.

# The hosts' network: 10.231.0.0/22, addresses from 10.231.0.10 up.
# shellcheck disable=SC2034  # used by tc_services.sh
TC_NET=10.231.0.0
TC_PREFIX=22
TC_MAX_SEG=1000
TC_FIXED=/opt/tuvo   # the same paths on every host
TC_MARK=tuvo-e2e-holder
# Inside a host: the machine's own /etc, read-only, under the host's private
# /run; the host's private /etc links every file it does not replace here.
TC_MACHINE_ETC=/run/tuvo-e2e/machine-etc
# What a host replaces in /etc; the rest it shares with the machine.
TC_PRIVATE_ETC=(passwd shadow hosts ssh)

tc_die() { echo "testcluster: $*" >&2; exit 1; }

# tc_layout LAYOUT NSEG: sets TC_COORD, TC_STANDBY (may be empty), TC_HOSTS
# (coordinator first, in catalogue order) and TC_SEGHOSTS (hosts holding
# segments, in the order contents are spread over them).
tc_layout() {
  local layout=$1 nseg=$2 i sdw=""
  # One /22 holds the segment hosts beside the coordinator and a standby.
  if ! [[ $nseg =~ ^[1-9][0-9]{0,3}$ ]] || [ "$nseg" -gt $TC_MAX_SEG ]; then
    tc_die "NSEG must be a number from 1 to $TC_MAX_SEG"
  fi
  for ((i = 1; i <= nseg; i++)); do sdw+=" sdw$i"; done
  sdw=${sdw# }
  TC_COORD=cdw
  case $layout in
    standby-alone)  TC_STANDBY=scdw; TC_HOSTS="cdw scdw $sdw"; TC_SEGHOSTS=$sdw ;;
    standby-shared) TC_STANDBY=sdw1; TC_HOSTS="cdw $sdw";      TC_SEGHOSTS=$sdw ;;
    no-standby)     TC_STANDBY="";   TC_HOSTS="cdw $sdw";      TC_SEGHOSTS=$sdw ;;
    coord-shared)   TC_STANDBY="";   TC_HOSTS="cdw $sdw";      TC_SEGHOSTS="cdw $sdw" ;;
    *) tc_die "unknown layout '$layout' (standby-alone, standby-shared, no-standby, coord-shared)" ;;
  esac
}

# tc_catalogue_rows: the INSERT for hx_segment_configuration. Content i has
# its primary on segment host i and, with two or more segment hosts, its
# mirror on the next one.
tc_catalogue_rows() {
  local -a seg
  read -ra seg <<< "$TC_SEGHOSTS"
  local n=${#seg[@]} dbid=1 i
  echo "INSERT INTO hx.hx_segment_configuration VALUES"
  printf "  (%d, -1, 'p', 'p', 's', 'u', 5432, '%s', '%s', '/data/coordinator/hxseg-1')" $dbid "$TC_COORD" "$TC_COORD"
  if [ -n "$TC_STANDBY" ]; then
    dbid=$((dbid + 1))
    printf ",\n  (%d, -1, 'm', 'm', 's', 'u', 5432, '%s', '%s', '/data/coordinator/hxseg-1')" $dbid "$TC_STANDBY" "$TC_STANDBY"
  fi
  for ((i = 0; i < n; i++)); do
    dbid=$((dbid + 1))
    printf ",\n  (%d, %d, 'p', 'p', 's', 'u', %d, '%s', '%s', '/data/primary/hxseg%d')" $dbid $i $((6000 + i)) "${seg[i]}" "${seg[i]}" $i
    if [ "$n" -ge 2 ]; then
      local m=${seg[(i + 1) % n]}
      dbid=$((dbid + 1))
      printf ",\n  (%d, %d, 'm', 'm', 's', 'u', %d, '%s', '%s', '/data/mirror/hxseg%d')" $dbid $i $((7000 + i)) "$m" "$m" $i
    fi
  done
  echo ";"
}

# tc_address N: the Nth address of the hosts' network, counted from
# 10.231.0.10 and passing over every address that ends in .0 or .255, which
# some programs take for a network or broadcast address whatever the prefix.
tc_address() {
  local k=$(($1 + 9))
  echo "10.231.$((k / 254)).$((k % 254 + 1))"
}

tc_load() {
  local dir
  dir=$(readlink -f "$1" 2>/dev/null) || tc_die "no cluster directory $1"
  [ -f "$dir/cluster.env" ] || tc_die "no cluster is up in $dir"
  # shellcheck source=/dev/null
  source "$dir/cluster.env"
}

tc_hostdir() { echo "$TC_DIR/hosts/$1"; }
tc_e2e_dir() { echo "$TC_DIR/hosts/$1/tuvohome/e2e"; }
tc_pid_of() { local v="TC_PID_$1"; echo "${!v:?unknown host $1}"; }
tc_ip_of() { local v="TC_IP_$1"; echo "${!v:?unknown host $1}"; }

# tc_in NAME CMD...: run CMD inside host NAME's namespaces.
tc_in() {
  local pid
  pid=$(tc_pid_of "$1")
  shift
  nsenter -t "$pid" -n -u -m -- "$@"
}

# Runs inside a host before anything else: $0 is the host, $1 the home
# root must have there, the rest the command (none: only the check). A host
# whose root has another home (the machine's own) would let the command
# write the machine's files.
# shellcheck disable=SC2016 # expanded by the shell inside the host
TC_GUARD='IFS=: read -r _ _ _ _ _ home _ < <(getent passwd 0)
if [ "$home" != "$1" ]; then
  echo "testcluster: $0 is not private: root'"'"'s home there is ${home:-unknown}, not the cluster'"'"'s own $1${2+; refusing to run $2}" >&2
  exit 125
fi
shift
[ $# -eq 0 ] || exec "$@"'

# tc_exec NAME CMD...: become CMD inside host NAME's namespaces, once root's
# home there is the cluster's own.
tc_exec() {
  local pid
  pid=$(tc_pid_of "$1")
  exec nsenter -t "$pid" -n -u -m -- /bin/bash -c "$TC_GUARD" "$1" "$(tc_hostdir "$1")/home" "${@:2}"
}

# tc_check NAME...: whether root's home on every host named is the cluster's
# own; says which is not.
tc_check() {
  local name pid bad=0
  for name in "$@"; do
    pid=$(tc_pid_of "$name")
    nsenter -t "$pid" -n -u -m -- /bin/bash -c "$TC_GUARD" "$name" "$(tc_hostdir "$name")/home" || bad=1
  done
  return $bad
}

# tc_spawn_holder DIR NAME UNSHARE-FLAGS...: a sleeping process that keeps a
# host's namespaces alive; its argv[0] names the cluster so that an
# interrupted run can be cleaned up later. Prints the holder's pid once the
# namespaces exist.
tc_spawn_holder() {
  local dir=$1 name=$2 pid argv0 i
  shift 2
  # shellcheck disable=SC2016  # $0 is the inner shell's
  unshare "$@" -- bash -c 'exec -a "$0" sleep infinity' "$TC_MARK $dir $name" \
    </dev/null >/dev/null 2>&1 &
  pid=$!
  for ((i = 0; i < 500; i++)); do
    if IFS= read -r -d "" argv0 2>/dev/null < "/proc/$pid/cmdline" && [ "$argv0" = "$TC_MARK $dir $name" ]; then
      echo "$pid"
      return 0
    fi
    sleep 0.01
  done
  tc_die "namespaces for $name did not come up"
}

# tc_etc_links SOURCE DEST VIEW: in DEST, one entry for every entry of the
# directory SOURCE but those named after it: a symbolic link copied as it
# is, anything else a link to the same name under VIEW.
tc_etc_links() {
  local src=$1 dest=$2 view=$3 e name
  shift 3
  local -a links=() copies=()
  for e in "$src"/* "$src"/.[!.]* "$src"/..?*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    name=${e##*/}
    case " $* " in *" $name "*) continue ;; esac
    if [ -L "$e" ]; then copies+=("$e"); else links+=("$view/$name"); fi
  done
  [ ${#links[@]} -eq 0 ] || ln -s "${links[@]}" "$dest/"
  [ ${#copies[@]} -eq 0 ] || cp -P "${copies[@]}" "$dest/"
}

# tc_etc_template: the part of a host's private /etc that is the same on
# every host, made once per bring-up.
tc_etc_template() {
  local t=$TC_DIR/etc-template
  rm -rf "$t"
  mkdir -p "$t/ssh"
  tc_etc_links /etc "$t" "$TC_MACHINE_ETC" "${TC_PRIVATE_ETC[@]}"
  [ ! -d /etc/ssh ] || tc_etc_links /etc/ssh "$t/ssh" "$TC_MACHINE_ETC/ssh" ssh_config
}

# tc_write_host_files NAME: the host's private /etc and its directories.
# The host mounts the whole directory over /etc: a program that replaces
# the machine's /etc/passwd by rename (useradd and the like) cannot undo
# that, as it would undo a mount on the file itself.
tc_write_host_files() {
  local name=$1 h
  h=$(tc_hostdir "$name")
  mkdir -p "$h/home" "$h/base" "$h/ssh" "$h/tuvohome/bin" "$h/tuvohome/e2e"
  rm -rf "${h:?}/etc"
  cp -a "$TC_DIR/etc-template" "$h/etc"
  # The same table on every host, made once: a few hundred hosts would
  # otherwise cost a few hundred thousand lookups.
  if [ -z "${TC_ETC_HOSTS:-}" ]; then
    local other v
    TC_ETC_HOSTS="127.0.0.1 localhost"$'\n'"::1 localhost ip6-localhost ip6-loopback"$'\n'
    for other in $TC_HOSTS; do
      v="TC_IP_$other"
      TC_ETC_HOSTS+="${!v} $other"$'\n'
    done
  fi
  printf '%s' "$TC_ETC_HOSTS" > "$h/etc/hosts"
  awk -F: -v OFS=: -v home="$h/home" '$1 == "root" { $6 = home; $7 = "/bin/bash" } { print }' /etc/passwd > "$h/etc/passwd"
  # sshd refuses key logins to a locked account when PAM is off.
  awk -F: -v OFS=: '$1 == "root" && $2 ~ /^!/ { $2 = "*" } { print }' /etc/shadow > "$h/etc/shadow"
  chmod 0640 "$h/etc/shadow"
  cat > "$h/etc/ssh/ssh_config" <<EOF
# The cluster's own ssh client settings; nothing from the machine's.
# ConnectTimeout lies far beyond the time limits the tests set (up to 16 s
# on a host that accepts and never speaks), so that those always end first.
Host *
    BatchMode yes
    ConnectTimeout 60
    HashKnownHosts no
    GlobalKnownHostsFile /dev/null
    GSSAPIAuthentication no
EOF
  install -m 0755 "$TC_LIBDIR/standin-tuvo" "$h/tuvohome/bin/tuvo"
}

# Runs inside the new namespaces of host NAME (through nsenter).
tc_host_setup() {
  tc_load "$1"
  local name=$2 h
  h=$(tc_hostdir "$name")
  hostname "$name"
  ip link set lo up
  ip addr add "$(tc_ip_of "$name")/$TC_PREFIX" dev eth0
  ip link set eth0 up
  # Private /run (sshd's privilege separation directory) and /opt, so the
  # fixed paths exist on every host without touching the machine's own.
  mount -t tmpfs -o mode=0755,size=16m tuvo-e2e-run /run
  mkdir -m 0755 /run/sshd
  mkdir -p "$TC_MACHINE_ETC"
  mount --rbind /etc "$TC_MACHINE_ETC"
  mount -o remount,bind,ro "$TC_MACHINE_ETC"
  mount --bind "$h/etc" /etc
  mount -t tmpfs -o mode=0755,size=1m tuvo-e2e-opt /opt
  mkdir -p "$TC_FIXED/home" "$TC_FIXED/base" "$TC_FIXED/tls"
  mount --bind "$h/tuvohome" "$TC_FIXED/home"
  mount --bind "$h/base" "$TC_FIXED/base"
  mount --bind -o ro "$TC_DIR/tls" "$TC_FIXED/tls"
  local home
  IFS=: read -r _ _ _ _ _ home _ < <(getent passwd 0)
  [ "$home" = "$h/home" ] || tc_die "root's home on $name is ${home:-unknown}, not $h/home"
}

# tc_network: a bridge in the switch namespace and one veth pair per host,
# both ends created from inside the switch namespace, in one batch.
tc_network() {
  local name v i=0
  # shellcheck disable=SC2154  # set by tc_services.sh or loaded from cluster.env
  {
    echo "link set lo up"
    echo "link add br0 type bridge"
    echo "link set br0 up"
    for name in $TC_HOSTS; do
      v="TC_PID_$name"
      echo "link add v$i type veth peer name eth0 netns ${!v}"
      echo "link set v$i master br0 up"
      i=$((i + 1))
    done
  } | nsenter -t "$TC_PID_switch" -n -- ip -batch -
}

# tc_holders DIR: pids of the namespace holders of the cluster in DIR.
tc_holders() {
  local dir=$1 p argv0
  for p in /proc/[0-9]*; do
    IFS= read -r -d "" argv0 2>/dev/null < "$p/cmdline" || continue
    if [ "${argv0% *}" = "$TC_MARK $dir" ]; then echo "${p#/proc/}"; fi
  done
}

# tc_ns_pids NETNS...: pids of every process in one of the given network
# namespaces (as /proc/PID/ns/net links read them). Every process of a
# cluster runs in one of its hosts' network namespaces.
tc_ns_pids() {
  local wanted=" $* " link path
  find /proc/[0-9]*/ns/net -maxdepth 0 -printf '%l %h\n' 2>/dev/null |
    while read -r link path; do
      case $wanted in *" $link "*) path=${path%/ns}; echo "${path#/proc/}" ;; esac
    done | sort -un
}

# tc_signal SIGNAL NETNS-LIST PID...: signals each PID through a pidfd,
# and only while it is still in one of the network namespaces listed: a
# number read a moment ago may already be another process's (one of a
# concurrent test, say), and that one must never be hit.
tc_signal() {
  python3 - "$@" <<'PY'
import os, signal, sys
sig, wanted = getattr(signal, "SIG" + sys.argv[1]), set(sys.argv[2].split())
for pid in sys.argv[3:]:
    try:
        fd = os.pidfd_open(int(pid))
    except OSError:
        continue
    try:
        if os.readlink(f"/proc/{pid}/ns/net") in wanted:
            signal.pidfd_send_signal(fd, sig)
    except OSError:
        pass
    finally:
        os.close(fd)
PY
}

# tc_cluster_netns: the network namespaces of the cluster's hosts (as
# /proc/PID/ns/net links read them), where every process of the cluster runs.
tc_cluster_netns() {
  local name links=()
  for name in $TC_HOSTS; do links+=("$(readlink "/proc/$(tc_pid_of "$name")/ns/net")"); done
  echo "${links[*]}"
}

# tc_kill_and_wait SIGNAL PID...: signals the PIDs (through tc_signal when
# TC_KILL_NETNS names the namespaces they must be in) and waits a moment
# for them to go; false when some are still there.
tc_kill_and_wait() {
  local sig=$1 i p alive
  shift
  [ $# -gt 0 ] || return 0
  if [ -n "${TC_KILL_NETNS:-}" ]; then
    tc_signal "$sig" "$TC_KILL_NETNS" "$@" 2>/dev/null || true
  else
    kill -"$sig" "$@" 2>/dev/null || true
  fi
  for ((i = 0; i < 150; i++)); do
    alive=""
    for p in "$@"; do [ -e "/proc/$p" ] && alive+=" $p"; done
    [ -z "$alive" ] && return 0
    sleep 0.02
  done
  return 1
}

# tc_forget DIR: once nothing of the cluster runs, its PostgreSQL folder
# (the one DIR/pg links to) and its record go.
tc_forget() {
  local pg
  if pg=$(readlink "$1/pg"); then
    case $pg in /tmp/tuvo-e2e-pg.??????) rm -rf "$pg" ;; esac
    rm -f "$1/pg"
  fi
  rm -f "$1/cluster.env"
}

# tc_down DIR: stop every process of the cluster and let its namespaces go.
# Works from the holders alone, so it also cleans up after an interrupted run.
tc_down() {
  local dir
  dir=$(readlink -m "$1")
  if [ -f "$dir/cluster.env" ] && [ -z "${TC_DRY_RUN:-}" ]; then
    (tc_load "$dir"; tc_pg_stop >/dev/null 2>&1) || true
  fi
  local -a holders links=() pids=() others=()
  local h p link own
  own=$(readlink /proc/self/ns/net)
  mapfile -t holders < <(tc_holders "$dir")
  [ ${#holders[@]} -gt 0 ] || { tc_forget "$dir"; return 0; }
  for h in "${holders[@]}"; do
    link=$(readlink "/proc/$h/ns/net") || continue
    # A holder always has a network namespace of its own; never sweep ours.
    [ "$link" != "$own" ] || tc_die "holder $h shares this shell's network namespace; not stopping anything"
    links+=("$link")
  done
  # A host runs a few processes (sshd, its reload endpoint, a session or two);
  # far more than that means the namespaces are not the cluster's own.
  local bound=$((500 + 5 * ${#holders[@]})) round
  # Every process of the cluster, its holders too, is in one of these.
  local TC_KILL_NETNS="${links[*]}"
  # A process may start between the look and the signal (a session sshd
  # forks, a child of one that is stopping): look again until none is
  # left, while the living holders keep the namespaces, and so their
  # numbers, the cluster's.
  for round in 1 2 3 4 5; do
    pids=() others=()
    if [ ${#links[@]} -gt 0 ]; then
      mapfile -t pids < <(tc_ns_pids "${links[@]}")
    fi
    for p in "${pids[@]}"; do
      [[ " ${holders[*]} " == *" $p "* ]] || others+=("$p")
    done
    [ ${#others[@]} -gt 0 ] || break
    [ ${#others[@]} -le $bound ] || tc_die "refusing to stop ${#others[@]} processes in $dir's namespaces"
    if [ -n "${TC_DRY_RUN:-}" ]; then
      echo "would stop: ${others[*]} holders: ${holders[*]}" >&2
      return 0
    fi
    if [ $round = 1 ]; then
      tc_kill_and_wait TERM "${others[@]}" || tc_kill_and_wait KILL "${others[@]}" || true
    else
      tc_kill_and_wait KILL "${others[@]}" || true
    fi
  done
  if [ -n "${TC_DRY_RUN:-}" ]; then
    echo "would stop: ${others[*]} holders: ${holders[*]}" >&2
    return 0
  fi
  tc_kill_and_wait TERM "${holders[@]}" || tc_kill_and_wait KILL "${holders[@]}" ||
    tc_die "cluster processes in $dir would not stop"
  tc_forget "$dir"
}

# tc_reap: down every cluster whose directory no longer exists.
tc_reap() {
  local p argv0 dir
  for p in /proc/[0-9]*; do
    IFS= read -r -d "" argv0 2>/dev/null < "$p/cmdline" || continue
    case $argv0 in "$TC_MARK "*) ;; *) continue ;; esac
    dir=${argv0#"$TC_MARK "}
    dir=${dir% *}
    if [ ! -e "$dir" ]; then
      echo "testcluster: reaping the cluster of $dir" >&2
      tc_down "$dir"
    fi
  done
}
