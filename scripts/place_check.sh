# shellcheck shell=bash
# Whether the test cluster can use a folder: sourced by sandbox.sh and
# test-all.sh, which stop before installing anything when it cannot.

# place_refusal WHAT PATH: a sentence saying why the test cluster cannot use
# PATH (WHAT names it: the checkout, a binary) and what to do; nothing when
# it can. Every host of the cluster mounts a /opt and a /run of its own, so
# no file under them is there on the hosts.
place_refusal() {
  local what=$1 path top
  path=$(readlink -m "$2")
  top=${path#/}
  top=/${top%%/*}
  case $top in
    /opt | /run)
      echo "$what $path cannot be used: every host of the test cluster mounts a $top of its own, where it is not; move it out of $top (clone the project in /root/tuvo-cli, for one) and run this there" ;;
  esac
}
