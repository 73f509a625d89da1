#!/usr/bin/env bash
# A private Halix-like test cluster built from Linux namespaces.
#
# Every host (coordinator, optional standby coordinator, segment hosts) has
# its own network, UTS and mount namespace, its own host name, a private
# /etc mounted as a whole directory (its own hosts, passwd with root's home
# in the cluster directory, shadow and ssh_config; links to the machine's
# other files), sshd on port 22, a stand-in TUVO control command and a
# reload endpoint on localhost:5888. Nothing outside the cluster can undo
# that /etc, and coord and host refuse to run a command on a host whose
# root has any other home.
# The hosts meet on a bridge that lives in a namespace of its own, so no
# address, route or listening socket ever appears in the machine's own
# network namespace. The coordinator also runs PostgreSQL with the test
# catalogue and one row per instance of the cluster.
#
# Usage:
#   testcluster.sh up [--no-reload] DIR LAYOUT NSEG
#                                         layouts: standby-alone, standby-shared,
#                                         no-standby, coord-shared; NSEG 1 to 1000;
#                                         --no-reload: no reload endpoints (start
#                                         them later with reload-mode)
#   testcluster.sh down DIR               stop everything, leave DIR's files
#   testcluster.sh reap                   down every cluster whose DIR is gone
#   testcluster.sh coord DIR CMD...       run CMD on the coordinator
#   testcluster.sh host DIR NAME CMD...   run CMD on host NAME
#   testcluster.sh check DIR [NAME...]    whether every host (or those named)
#                                         is still private: root's home there
#                                         is the cluster's own
#   testcluster.sh hosts DIR              host names, coordinator first
#   testcluster.sh signal DIR SIGNAL PID...
#                                         signal each PID that is still a
#                                         process of the cluster, none other
#   testcluster.sh env DIR                the coordinator admin's variables
#   testcluster.sh stop-sshd DIR NAME | start-sshd DIR NAME
#   testcluster.sh fail DIR NAME STATUS [STDOUT [STDERR]]
#                                         make NAME's control command fail
#   testcluster.sh hang DIR NAME          make NAME's control command never end
#   testcluster.sh mute-sshd DIR NAME | speak-sshd DIR NAME
#                                         NAME's port 22 accepts and never speaks
#   testcluster.sh mute-reload DIR NAME   NAME's reload endpoint never answers
#                                         (stop-reload, start-reload undo it)
#   testcluster.sh reload-mode DIR http|https
#   testcluster.sh reload-status DIR NAME CODE
#   testcluster.sh stop-reload DIR NAME | start-reload DIR NAME
#   testcluster.sh delay DIR MS[+JITTER] [NAME...]
#                                         delay the links of the hosts named
#                                         (default: all but the coordinator)
#                                         by MS each way (vde_switch, wirefilter)
#   testcluster.sh reset DIR              clear call records and failure controls
#   testcluster.sh pg-stop DIR | pg-start DIR
#   testcluster.sh psql DIR ARGS...       psql as postgres on the coordinator
#
# Inside every host the same fixed paths hold the host's own files:
#   /opt/tuvo/home  TUVO_HOME (stand-in control command in bin/tuvo)
#   /opt/tuvo/base  TUVO_BASE
#   /opt/tuvo/tls   CA, client certificate and key (TUVO_SSL_*)
# Per host records, under DIR/hosts/NAME/tuvohome/e2e/:
#   calls.log   one line per control command call
#   reload.log  one JSON line per request to the reload endpoint
set -euo pipefail

TC_SELF=$(readlink -f "${BASH_SOURCE[0]}")
TC_LIBDIR=$(dirname "$TC_SELF")
# shellcheck source=tests/e2e/tc_hosts.sh
source "$TC_LIBDIR/tc_hosts.sh"
# shellcheck source=tests/e2e/tc_services.sh
source "$TC_LIBDIR/tc_services.sh"
# shellcheck source=tests/e2e/tc_delay.sh
source "$TC_LIBDIR/tc_delay.sh"

tc_usage() {
  sed -n '/^# Usage:/,/^# Inside/p' "$TC_SELF" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

tc_main() {
  local cmd=${1:-} hosts
  [ $# -gt 0 ] && shift
  case $cmd in
    up)            TC_WITH_RELOAD=1
                   if [ "${1:-}" = --no-reload ]; then TC_WITH_RELOAD=0; shift; fi
                   [ $# -eq 3 ] || tc_usage; tc_up "$@" ;;
    down)          [ $# -eq 1 ] || tc_usage; tc_down "$1" ;;
    reap)          tc_reap ;;
    coord)         [ $# -ge 2 ] || tc_usage; tc_load "$1"; tc_exec "$TC_COORD" "${@:2}" ;;
    host)          [ $# -ge 3 ] || tc_usage; tc_load "$1"; tc_exec "$2" "${@:3}" ;;
    check)         [ $# -ge 1 ] || tc_usage; tc_load "$1"
                   if [ $# -gt 1 ]; then tc_check "${@:2}"; else read -ra hosts <<< "$TC_HOSTS"; tc_check "${hosts[@]}"; fi ;;
    hosts)         tc_load "$1"; echo "$TC_HOSTS" ;;
    signal)        [ $# -ge 3 ] || tc_usage; tc_load "$1"; tc_signal "$2" "$(tc_cluster_netns)" "${@:3}" ;;
    env)           tc_load "$1"; tc_admin_env ;;
    stop-sshd)     tc_load "$1"; tc_stop_sshd "$2" ;;
    start-sshd)    tc_load "$1"; tc_start_sshd "$2"; tc_wait_sshd "$2" ;;
    fail)          [ $# -ge 3 ] || tc_usage; tc_load "$1"; tc_set_failure "${@:2}" ;;
    hang)          [ $# -eq 2 ] || tc_usage; tc_load "$1"; tc_hang "$2" ;;
    mute-sshd)     [ $# -eq 2 ] || tc_usage; tc_load "$1"; tc_mute_sshd "$2" ;;
    speak-sshd)    [ $# -eq 2 ] || tc_usage; tc_load "$1"; tc_speak_sshd "$2" ;;
    mute-reload)   [ $# -eq 2 ] || tc_usage; tc_load "$1"; tc_mute_reload "$2" ;;
    reload-mode)   tc_load "$1"; tc_reload_mode "$2" ;;
    reload-status) tc_load "$1"; printf '%s\n' "$3" > "$(tc_e2e_dir "$2")/reload_status" ;;
    stop-reload)   tc_load "$1"; tc_stop_reload "$2" ;;
    start-reload)  tc_load "$1"; tc_start_reload "$2" "$TC_RELOAD_MODE"; tc_wait_reload "$2" ;;
    delay)         [ $# -ge 2 ] || tc_usage; tc_load "$1"; tc_delay "${@:2}" ;;
    reset)         tc_load "$1"; tc_reset ;;
    pg-stop)       tc_load "$1"; tc_pg_stop ;;
    pg-start)      tc_load "$1"; tc_pg_start ;;
    psql)          tc_load "$1"; tc_psql "${@:2}" ;;
    _host-setup)   tc_host_setup "$@" ;;
    *)             tc_usage ;;
  esac
}

tc_main "$@"
