# shellcheck shell=bash
# Delayed links of the test cluster, for measuring what a round trip over a
# wider network costs. This kernel has no netem, so each delayed host's link
# runs through a user-space wire: its veth leaves the cluster's bridge for
# a bridge of its own with tap A, tap B joins the cluster's bridge, and
# between A and B a vde_switch hub and a wirefilter hold every frame for the
# delay, in both directions. Everything lives in the switch namespace, so
# down ends it with the rest.
# Sourced by testcluster.sh.

# tc_delay DELAY NAME...: delay the links of the hosts named, each way, by
# DELAY milliseconds, optionally +JITTER, as wirefilter's -d takes it.
# No names: every host but the coordinator. Then every host gets the
# coordinator's address, and the coordinator every host's, as a fixed
# neighbour entry: address resolution over a slow, busy wire only adds
# noise to what is measured.
tc_delay() {
  local delay=$1 name i v mac vde=$TC_DIR/vde
  shift
  [[ $delay =~ ^[0-9]+(\+[0-9]+)?$ ]] || tc_die "delay is milliseconds, optionally +jitter: 10 or 10+2"
  if ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
    tc_die "delay needs vde_switch and wirefilter (packages vde-switch, vde-wirefilter)"
  fi
  local -a names=("$@")
  if [ ${#names[@]} -eq 0 ]; then
    for name in $TC_HOSTS; do [ "$name" = "$TC_COORD" ] || names+=("$name"); done
  fi
  mkdir -p "$vde"
  local -a index=()
  i=0
  for name in $TC_HOSTS; do
    case " ${names[*]} " in *" $name "*) index+=("$i") ;; esac
    i=$((i + 1))
  done
  [ ${#index[@]} -eq ${#names[@]} ] || tc_die "unknown host among: ${names[*]}"
  # shellcheck disable=SC2154  # loaded from cluster.env
  {
    for i in "${index[@]}"; do
      [ ! -e "$vde/$i" ] || tc_die "the link of host number $i is already delayed"
      echo "link add d$i type bridge"
      echo "link set d$i up"
      echo "tuntap add dev ta$i mode tap"
      echo "tuntap add dev tb$i mode tap"
      echo "link set v$i nomaster"
      echo "link set v$i master d$i up"
      echo "link set ta$i master d$i up"
      echo "link set tb$i master br0 up"
    done
  } | nsenter -t "$TC_PID_switch" -n -- ip -batch - || tc_die "could not build the delayed links"
  for i in "${index[@]}"; do
    nsenter -t "$TC_PID_switch" -n -- vde_switch --daemon --hub --tap "ta$i" --sock "$vde/$i" \
      --pidfile "$vde/$i.pid" </dev/null >"$vde/$i.switch.log" 2>&1 || tc_die "vde_switch for host number $i failed (see $vde/$i.switch.log)"
  done
  for i in "${index[@]}"; do
    # wirefilter reads commands from its standard input and ends at its end.
    # shellcheck disable=SC2016  # expanded by the inner shell
    nsenter -t "$TC_PID_switch" -n -- setsid -f sh -c 'sleep infinity | exec wirefilter -v "$1:tap://$2" -d "$3"' \
      sh "$vde/$i" "tb$i" "$delay" </dev/null >"$vde/$i.wire.log" 2>&1
  done
  local coord_mac
  coord_mac=$(tc_mac_of "$TC_COORD")
  {
    for name in "${names[@]}"; do
      mac=$(tc_mac_of "$name")
      echo "neigh replace $(tc_ip_of "$name") lladdr $mac dev eth0 nud permanent"
      tc_in "$name" ip neigh replace "$(tc_ip_of "$TC_COORD")" lladdr "$coord_mac" dev eth0 nud permanent
    done
  } | tc_in "$TC_COORD" ip -batch - || tc_die "could not set the neighbour entries"
  for v in "${names[@]}"; do
    # shellcheck disable=SC2016  # expanded by the inner shell
    tc_wait 100 0.05 tc_in "$TC_COORD" timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/22"' sh "$(tc_ip_of "$v")" ||
      tc_die "$v does not answer through its delayed link (see $vde/*.log)"
  done
}

# The host's own link, not sysfs's: /sys shows the machine's network.
tc_mac_of() {
  local words
  read -ra words < <(tc_in "$1" ip -o link show dev eth0)
  local i
  for ((i = 0; i < ${#words[@]}; i++)); do
    [ "${words[i]}" != link/ether ] || { echo "${words[i + 1]}"; return 0; }
  done
  tc_die "no link address on $1"
}
