# shellcheck shell=bash
# What sandbox.sh and test-all.sh check and set before they install
# anything.

# standard_path: every standard program folder in PATH, and no relative
# one, so that the tools in sbin (sshd, ip, runuser, dpkg's own) are found
# from a shell whose PATH lacks them (su without -) or that has none to
# hand on (an empty environment: bash's own default ends in ".").
standard_path() {
  local dir path="" IFS=:
  for dir in $PATH /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    case $dir in /*) ;; *) continue ;; esac
    case ":$path:" in *":$dir:"*) ;; *) path=${path:+$path:}$dir ;; esac
  done
  export PATH=$path
}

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
