#!/usr/bin/env bash
# Where tuvo's own CPU time goes, from the perf recordings that
# `scale_bench.sh --profile --keep DIR` leaves (DIR/SIZE.perf.N.data: one
# run each, tuvo's own process only, sampled on the CPU clock).
#
#   profile_phases.sh PERF_DATA...
#
# Each sample goes to the innermost phase whose function its call chain
# passes through (setting up holds the connection and the query); a sample in the kernel's
# clone3 or clone whose user-space caller perf could not unwind is one of
# a start's (posix_spawn's). Prints each phase's share of the samples, weighted by
# their periods, and the milliseconds that stands for, averaged over the
# recordings.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: profile_phases.sh PERF_DATA..." >&2; exit 2; }

# phase|function pattern (an awk regular expression on the symbol). The
# phases marked "~" are for chains that perf could not unwind past the C
# library: such a sample goes by the library call it was in.
phases=(
  "loading and linking the program|^_dl_start$"
  "setting up (arguments, environment, log file)|^cmd::doSetup$"
  "connecting to the database|^dbconn::DBConn::Connect$"
  "the catalogue query|^dbconn::DBConn::Select<"
  "building the host commands|^cluster::Cluster::GenerateCommandList$"
  "spawning (pipes, posix_spawn)|^(cluster::Subprocess::Start|clone3|__clone)$"
  "registering with an epoll wait (epoll_ctl)|^(__GI_)?epoll_ctl$"
  "waiting (ppoll or epoll_pwait)|^(__ppoll|(__GI_)?epoll_pwait)$"
  "reading output|^cluster::Subprocess::(OnReadable|OnReady|readFrom)$"
  "reaping ended commands|^(cluster::SubprocessSet::sweep|cluster::Subprocess::TryReap)$"
  "the status line|^cmd::StatusLine::"
  "leaving (exit handlers)|^__run_exit_handlers$"
  "~spawning (pipes, posix_spawn)|^(__spawni|__spawnix|__GI___clone_internal|__posix_spawn_file_actions_.*|__GI_pipe2|__GI___mmap64|__GI_munmap|__GI___dup3)$"
  "~reaping ended commands|^__GI___wait4$"
  "~closing pipes|^__GI___close$"
  "~allocating memory|^(_int_malloc|_int_free|__GI___libc_free|__GI___libc_malloc|malloc_consolidate)$"
)
{
  printf 'PHASE %s\n' "${phases[@]}"
  for f in "$@"; do
    echo "FILE"
    perf script -i "$f" -F period,ip,sym 2>/dev/null
    echo
  done
} | awk '
  /^PHASE / {
    sub(/^PHASE /, ""); p = $0; sub(/^[^|]*\|/, "", p); label = $0; sub(/\|.*/, "", label)
    fallback = sub(/^~/, "", label)
    if (!(label in slot)) { slot[label] = ++nl; name[nl] = label }
    np++; pat[np] = p; phase[np] = slot[label]; late[np] = fallback
    next
  }
  /^FILE$/ { files++; next }
  function finish(   i, j, pass, hit) {
    if (!n) return
    hit = 0
    for (pass = 0; pass <= 1 && !hit; pass++)
      for (i = 1; i <= n && !hit; i++)
        for (j = 1; j <= np; j++) if (late[j] == pass && sym[i] ~ pat[j]) { hit = phase[j]; break }
    if (!hit) hit = nl + 1
    ns[hit] += period; total += period; n = 0
  }
  /^ *$/ { finish(); next }
  # A sample: a line with its period, then one line per frame, innermost
  # first ("ADDRESS SYMBOL").
  /^ *[0-9]+ *$/ { finish(); period = $1; next }
  { sym[++n] = $2 }
  END {
    finish()
    printf "%d recordings, %.1f ms of own CPU time each on average\n\n", files, total / files / 1e6
    print "| phase | share | ms per run |"
    print "|---|---:|---:|"
    name[nl + 1] = "the rest (the kernel ending the process, page faults, main itself)"
    for (j = 1; j <= nl + 1; j++) printf "| %s | %.1f%% | %.1f |\n", name[j], 100 * ns[j] / total, ns[j] / files / 1e6
  }'
